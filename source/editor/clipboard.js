// Label content on the clipboard, so that it may be pasted into this design or another one
// open in another tab. The system clipboard carries it as JSON text; where the browser refuses
// the clipboard to the page (the buttons, on a site reached by plain http), the site's local
// storage does, which every tab of the site shares.
import { boxOf, clampBox, setBox, uuid } from "./model.js";

const KIND = "dravo-label-content";
const STORED = "dravo.designer.clipboard";

// The text that carries `entries`, cut out of a label `size` ({width, height} in points) large.
export function clipText(entries, size) {
  return JSON.stringify({ kind: KIND, version: 1, label: { width: size.width, height: size.height }, entries });
}

// {entries, label} from a text `clipText` wrote; null for any other text.
export function readClip(text) {
  let clip;
  try {
    clip = JSON.parse(text);
  } catch {
    return null;
  }
  if (!clip || clip.kind !== KIND || !Array.isArray(clip.entries)) return null;
  const entries = clip.entries.filter((e) => e && typeof e === "object" && typeof e.type === "string" && e.type !== "#Label");
  const label = clip.label && clip.label.width > 0 && clip.label.height > 0 ? clip.label : null;
  return entries.length ? { entries, label } : null;
}

// Keeps the text for the other tabs as well; the system clipboard gets it where it may.
export async function writeClip(text, event = null) {
  try {
    localStorage.setItem(STORED, text);
  } catch {
    // without local storage only the system clipboard carries it
  }
  if (event && event.clipboardData) {
    event.clipboardData.setData("text/plain", text);
    event.preventDefault();
    return;
  }
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // refused (a site reached by plain http): the other tabs read the local storage
  }
}

// The text on the clipboard: the pasted text of a paste event, else the system clipboard where
// the browser lets the page read it, else what this site last copied.
export async function readClipText(event = null) {
  if (event && event.clipboardData) return event.clipboardData.getData("text/plain");
  try {
    const text = await navigator.clipboard.readText();
    if (readClip(text)) return text;
  } catch {
    // refused: the local storage has what the site last copied
  }
  try {
    return localStorage.getItem(STORED) || "";
  } catch {
    return "";
  }
}

// Copies of `entries` for a label `to` ({width, height} in points) large, cut from one `from`
// large: each keeps its size in points and lands `offset` ({x, y} in points) from where it
// was. A container gets a guid of its own, and what lay in it goes into the copy; what lay in
// a container left behind stays in it where `containers` still has that guid, else on the label.
export function pasted(entries, from, to, offset, containers) {
  const copies = JSON.parse(JSON.stringify(entries));
  const guids = new Map();
  for (const entry of copies) {
    if (entry.type === "container" && entry.form && entry.form.guid) {
      const fresh = uuid();
      guids.set(entry.form.guid, fresh);
      entry.form.guid = fresh;
    }
  }
  const known = new Set(containers);
  for (const entry of copies) {
    const inside = entry.form && entry.form.container;
    if (!inside) continue;
    if (guids.has(inside)) entry.form.container = guids.get(inside);
    else if (!known.has(inside)) delete entry.form.container;
  }
  const source = from || to;
  for (const entry of copies) {
    if (!entry.position || typeof entry.position !== "object") continue;
    const b = boxOf(entry);
    setBox(entry, clampBox({
      left: (b.left * source.width + offset.x * 100) / to.width,
      top: (b.top * source.height + offset.y * 100) / to.height,
      width: (b.width * source.width) / to.width,
      height: (b.height * source.height) / to.height,
    }));
  }
  return copies;
}
