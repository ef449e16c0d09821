// What the editor's address carries after "#": the JSON text {"designId": ..., "continueUrl":
// ...}, raw or percent-encoded, or a bare design id. Lists write the encoded form, "/editLayout"
// the raw one, and older links the bare id.

// Browsers percent-encode the quotes and blanks of a raw fragment but leave a stray "%" alone,
// so each run of escapes is decoded on its own and a run that is no UTF-8 stays as it came.
export function safeDecode(text) {
  return text.replace(/(%[0-9A-Fa-f]{2})+/g, (run) => {
    try {
      return decodeURIComponent(run);
    } catch {
      return run;
    }
  });
}

// {designId, continueUrl} of a fragment (without its "#"); both "" when it names nothing.
export function readFragment(fragment) {
  const found = { designId: "", continueUrl: "" };
  if (!fragment) return found;
  for (const text of [fragment, safeDecode(fragment)]) {
    let value;
    try {
      value = JSON.parse(text);
    } catch {
      continue;
    }
    if (value && typeof value === "object") {
      if (typeof value.designId === "string") found.designId = value.designId;
      if (typeof value.continueUrl === "string") found.continueUrl = value.continueUrl;
      return found;
    }
  }
  const bare = safeDecode(fragment).trim();
  if (!/[{}"]/.test(bare)) found.designId = bare;
  return found;
}

// Where the editor may send the browser when it is done: an http(s) address or one relative
// to this page. Anything else ("javascript:", "data:") is refused, and so is "" ("**close**"
// is handled by the caller).
export function safeContinueUrl(url, base = location.href) {
  if (!url) return null;
  let target;
  try {
    target = new URL(url, base);
  } catch {
    return null;
  }
  return target.protocol === "http:" || target.protocol === "https:" ? target.href : null;
}
