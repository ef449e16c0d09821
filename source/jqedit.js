// The editor's address names its design in the fragment, as the JSON text {"designId": ...}
// (raw or percent-encoded). The server renders the editor for a design under "/design?id=", so
// this page goes there at once and keeps the fragment for the editor's other values.
const heading = document.getElementById("opening");

function named(fragment) {
  for (const text of [fragment, safeDecode(fragment)]) {
    try {
      const value = JSON.parse(text);
      if (value && typeof value.designId === "string" && value.designId) return value.designId;
    } catch {
      // not this form; try the next
    }
  }
  return "";
}

// Browsers percent-encode the quotes and blanks of a raw fragment but leave a stray "%" alone,
// so each run of escapes is decoded on its own and a run that is no UTF-8 stays as it came.
function safeDecode(text) {
  return text.replace(/(%[0-9A-Fa-f]{2})+/g, (run) => {
    try {
      return decodeURIComponent(run);
    } catch {
      return run;
    }
  });
}

const designId = named(location.hash.slice(1));
if (designId) location.replace("/design?" + new URLSearchParams({ id: designId }) + location.hash);
else heading.textContent = heading.dataset.none;
