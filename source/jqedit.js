// The label designer's entry. "/design?id=" renders the designer for one design; the links of
// the lists and of "/editLayout" reach it as "/jqedit.html#" and the design's id, bare or in
// the JSON text {"designId": ..., "continueUrl": ...}, which only the browser sees. That form of
// the address hands over to "/design?id=" at once and keeps the fragment for the continue URL.
import { readFragment } from "./editor/fragment.js";

const root = document.getElementById("editor");
if (root) {
  const { startEditor } = await import("./editor/app.js");
  await startEditor(root);
} else {
  const { designId } = readFragment(location.hash.slice(1));
  const query = designId ? "?" + new URLSearchParams({ id: designId }) : "";
  location.replace("/design" + query + location.hash);
}
