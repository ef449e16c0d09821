// The words a page shows: texts filled in with values, and outcomes said beside an action.

// `pattern` with each "%s" replaced by the next of `values` (nothing once they run out).
export function fill(pattern, ...values) {
  let next = 0;
  return String(pattern ?? "").replace(/%s/g, () => String(values[next++] ?? ""));
}

// `text` (a message of the server in its own words) in the page's language: `words` maps the
// server's patterns, each "%s" standing for a value, to the page's. Text that no pattern
// matches whole stays as it is.
export function inWords(text, words) {
  const message = String(text ?? "");
  for (const [pattern, said] of Object.entries(words || {})) {
    const parts = pattern.split("%s").map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
    const match = new RegExp(`^${parts.join("(.*?)")}$`, "s").exec(message);
    if (match) return fill(said, ...match.slice(1));
  }
  return message;
}

// `pattern` with each "{name}" replaced by that member of `values`; unknown names stay.
export function fillNamed(pattern, values) {
  return String(pattern ?? "").replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
}

// Says `message` in `place`: a status, or with `isError` an alert that a screen reader speaks
// at once and the page shows as an error.
export function say(place, message, isError = false) {
  place.textContent = message;
  place.classList.toggle("error", isError);
  place.setAttribute("role", isError ? "alert" : "status");
}
