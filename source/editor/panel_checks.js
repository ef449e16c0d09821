// Checks the property panel makes while a value is typed: numbers against their declared range,
// and barcode data against the kind of barcode it is meant for. Each check answers null for a
// value it accepts, else the key of a panel text and the values to fill into it.

// Whether `text` is a number the panel may store for a number field of `node`.
export function checkNumber(node, text) {
  const value = String(text).trim();
  if (value === "") return node.required ? { key: "required" } : null;
  if (!/^[-+]?(\d+\.?\d*|\.\d+)$/.test(value)) return { key: "notANumber" };
  const [low, high] = rangeOf(node);
  const n = Number(value);
  if ((low !== undefined && n < low) || (high !== undefined && n > high))
    return { key: "outOfRange", values: [low, high] };
  return null;
}

// The declared range of a number field: its "min" and "max", else its "validate" range.
export function rangeOf(node) {
  const range = node.validate && Array.isArray(node.validate.range) ? node.validate.range : [];
  const low = typeof node.min === "number" ? node.min : range[0];
  const high = typeof node.max === "number" ? node.max : range[1];
  return [low, high];
}

// The GS1 check digit of a body of digits (the modulo-10 weights 3 and 1 from the right).
function gtinCheckDigit(body) {
  let sum = 0;
  for (let i = 0; i < body.length; i += 1) {
    const digit = body.charCodeAt(body.length - 1 - i) - 48;
    sum += i % 2 === 0 ? digit * 3 : digit;
  }
  return (10 - (sum % 10)) % 10;
}

// A GTIN of `length` digits, or one digit short of it (the server adds the check digit then).
function gtin(length) {
  return (value) => {
    if (!/^\d+$/.test(value)) return { key: "digitsOnly" };
    if (value.length !== length && value.length !== length - 1)
      return { key: "digitCount", values: [`${length - 1} / ${length}`] };
    if (value.length === length && gtinCheckDigit(value.slice(0, -1)) !== Number(value.at(-1)))
      return { key: "checkDigit", values: [String(gtinCheckDigit(value.slice(0, -1)))] };
    return null;
  };
}

function pattern(re, key) {
  return (value) => (re.test(value) ? null : { key });
}

function digitCounts(...counts) {
  return (value) => {
    if (!/^\d+$/.test(value)) return { key: "digitsOnly" };
    return counts.includes(value.length) ? null : { key: "digitCount", values: [counts.join(" / ")] };
  };
}

// GS1 element strings: application identifiers in parentheses, each followed by its data.
const gs1 = pattern(/^(\(\d{2,4}\)[^()]+)+$/, "gs1Syntax");
const code39 = pattern(/^[0-9A-Z .$/+%-]*$/, "code39Chars");
const ascii = pattern(/^[\x00-\x7f]*$/, "asciiOnly");
const latin1 = pattern(/^[\x00-\xff]*$/, "latin1Only");
const digits = pattern(/^\d+$/, "digitsOnly");

const CHECKS = {
  "EAN-13": gtin(13),
  "EAN-8": gtin(8),
  "EAN-128": gs1,
  "Standard-39": code39,
  "Standard-39-NoCheck": code39,
  "Extended-39": ascii,
  "Extended-39-NoCheck": ascii,
  "Standard-93": code39,
  "Extended-93": ascii,
  "Code-128": latin1,
  "Interleaved 2 of 5": digits,
  "GS1 Databar Omnidirectional": (value) =>
    /^\d{1,14}$/.test(value) ? null : { key: "digitCount", values: ["1 … 14"] },
  "GS1 Databar Expanded": gs1,
  "GS1 Datamatrix": gs1,
  Codabar: pattern(/^[A-Da-d]?[0-9$:/.+-]+[A-Da-d]?$/, "codabarChars"),
  MSI: digits,
  "Code-11": pattern(/^[0-9-]+$/, "code11Chars"),
  POSTNET: digitCounts(5, 6, 9, 11),
  USPS_4State: digitCounts(20, 25, 29, 31),
};

// The named checks of data fields, by their "validateMethod". `parameter` is the value of the
// field the description names in "validateParm".
const METHODS = {
  barcodeInput(value, kind) {
    if (value === "") return null; // an empty value prints nothing and is no error
    const check = CHECKS[kind];
    return check ? check(value) : null; // the two-dimensional kinds take any text
  },
};

export function checkValue(method, value, parameter) {
  const check = METHODS[method];
  return check ? check(String(value ?? ""), parameter) : null;
}
