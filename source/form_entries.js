// Renders the entries of a production form description, as "/vformjson" and the master
// service give them, into labelled controls, and reads the filled values back in entry order.
//
// Interface (keep it small: the operator form and the master page both use it):
//
//   renderEntries(container, entries, options) -> FormEntries
//     container  the element to fill; its children are replaced.
//     entries    the array of entries: {"type": "text" | "textarea" | "number" | "hidden" |
//                "hr" | "select", "id", "name", "value", "caption", "class", "readonly",
//                "validate": {"required", "minlength", "maxlength"}, "min", "max",
//                "datepicker": {"dateFormat", "minDate", "maxDate", "defaultDate"},
//                "options": {value: text | {"html": text, "selected": "selected"}}, "title"}.
//     options    {idPrefix: prefix of the element ids (default "entry-"),
//                 onChange: called with the control after each change,
//                 requiredText: said beside the caption of each input that must be filled}.
//
//   FormEntries.pairs()         [[name, value], ...] of every entry with a name, in entry order,
//                               hidden ones included; a name may repeat (the first wins on the
//                               server).
//   FormEntries.valid(report)   checks every control; true when all pass. With `report`
//                               (the default) the browser's message shows at each that fails.
//   FormEntries.control(name)   the first control of that name, or null.
//
//   isoDate(date)               the date as YYYY-MM-DD in local time ("yy-mm-dd" of a picker).
//
// Captions, option texts and values are always inserted as text, never as markup.

export function isoDate(date) {
  const pad = (n) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// A picker bound in days from today: whole numbers only, anything else sets no bound.
function dayOffset(days) {
  if (typeof days !== "number" || !Number.isInteger(days)) return "";
  const date = new Date();
  date.setDate(date.getDate() + days);
  return isoDate(date);
}

function textOf(value) {
  if (value === null || value === undefined) return "";
  return typeof value === "string" ? value : String(value);
}

function applyLimits(input, entry) {
  const rules = entry.validate || {};
  if (rules.required) input.required = true;
  if (Number.isInteger(rules.minlength)) input.minLength = rules.minlength;
  if (Number.isInteger(rules.maxlength)) input.maxLength = rules.maxlength;
  if (entry.type === "number") {
    if (Number.isInteger(entry.min)) input.min = entry.min;
    if (Number.isInteger(entry.max)) input.max = entry.max;
  }
}

// A date entry is a native date input: its value is YYYY-MM-DD whatever the browser shows.
function dateInput(entry) {
  const picker = entry.datepicker;
  const input = document.createElement("input");
  input.type = "date";
  input.min = dayOffset(picker.minDate);
  input.max = dayOffset(picker.maxDate);
  const given = textOf(entry.value !== undefined ? entry.value : picker.defaultDate);
  if (/^\d{4}-\d{2}-\d{2}$/.test(given)) input.value = given;
  return input;
}

// Browsers move integer-like keys to the front of a parsed object, so the empty choice is
// placed first by hand.
function selectInput(entry) {
  const select = document.createElement("select");
  const options = entry.options || {};
  const keys = Object.keys(options);
  const ordered = keys.includes("") ? ["", ...keys.filter((k) => k !== "")] : keys;
  for (const value of ordered) {
    const item = options[value];
    const option = document.createElement("option");
    option.value = value;
    if (item && typeof item === "object") {
      option.textContent = textOf(item.html);
      option.selected = item.selected === "selected";
    } else {
      option.textContent = textOf(item);
    }
    select.append(option);
  }
  if (entry.title) select.title = textOf(entry.title);
  return select;
}

function controlFor(entry) {
  if (entry.datepicker) return dateInput(entry);
  if (entry.type === "select") return selectInput(entry);
  if (entry.type === "textarea") {
    const area = document.createElement("textarea");
    area.rows = 3;
    area.value = textOf(entry.value);
    return area;
  }
  const input = document.createElement("input");
  input.type = entry.type === "number" ? "number" : "text";
  if (entry.type === "number") input.step = "any";
  input.value = textOf(entry.value);
  return input;
}

function hiddenInput(entry) {
  const input = document.createElement("input");
  input.type = "hidden";
  input.value = textOf(entry.value);
  return input;
}

export function renderEntries(container, entries, options = {}) {
  const prefix = options.idPrefix || "entry-";
  const controls = [];
  const nodes = [];
  entries.forEach((entry, index) => {
    if (entry.type === "hr") {
      nodes.push(document.createElement("hr"));
      return;
    }
    const hidden = entry.type === "hidden";
    const control = hidden ? hiddenInput(entry) : controlFor(entry);
    control.id = `${prefix}${index}`;
    if (entry.name !== undefined && entry.name !== null) control.name = textOf(entry.name);
    controls.push(control);
    if (hidden) {
      nodes.push(control);
      return;
    }
    if (entry.readonly && !entry.datepicker) control.readOnly = true;
    applyLimits(control, entry);
    if (options.onChange) control.addEventListener("change", () => options.onChange(control));

    const field = document.createElement("div");
    field.className = "field";
    const label = document.createElement("label");
    label.htmlFor = control.id;
    label.textContent = textOf(entry.caption) || textOf(entry.name);
    // The word is shown by the style sheet after the caption, so that the caption itself stays
    // the entry's; the control's own `required` tells a screen reader.
    if (control.required && options.requiredText) label.dataset.required = options.requiredText;
    field.append(label, control);
    nodes.push(field);
  });
  container.replaceChildren(...nodes);

  return {
    pairs: () => controls.filter((c) => c.name !== "").map((c) => [c.name, c.value]),
    valid: (report = true) =>
      controls.every((c) => c.type === "hidden" || (report ? c.reportValidity() : c.checkValidity())),
    control: (name) => controls.find((c) => c.name === name) || null,
  };
}
