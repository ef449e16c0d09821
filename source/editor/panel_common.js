// What every module of the property panel builds with: elements, labelled rows,
// help links, messages in words, and the panel's own texts in the page's language.

import { fill } from "../page_text.js";

let serial = 0;
let panelTexts = null;

// A fresh element id, unique on the page however many panels come and go.
export function newId(stem = "field") {
  serial += 1;
  return `panel-${String(stem).replace(/[^A-Za-z0-9_-]/g, "_")}-${serial}`;
}

// An element with attributes and children (texts or nodes).
export function element(tag, attributes = {}, ...children) {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === undefined || value === null || value === false) continue;
    if (name === "class") el.className = value;
    else el.setAttribute(name, value === true ? "" : String(value));
  }
  for (const child of children) if (child !== undefined && child !== null) el.append(child);
  return el;
}

// The panel's texts, which the page renders into the element #panel-texts in its language.
export function texts() {
  if (!panelTexts) {
    const block = document.getElementById("panel-texts");
    panelTexts = block ? JSON.parse(block.textContent) : {};
  }
  return new Proxy(panelTexts, { get: (t, key) => (key in t ? t[key] : String(key)) });
}

export { fill } from "../page_text.js";

// The caption a field node shows: the wizard caption where the server put it in place.
export function caption(node) {
  return String(node.caption ?? node.fieldCaption ?? node.captionOri ?? node.name ?? "").trim();
}

// One labelled field: the caption, the control and what goes beside it, the help link, the
// declared hint and a place for a message. A check box takes its caption after the box.
export function fieldRow(node, control, extras = [], { checkbox = false } = {}) {
  const row = element("div", { class: "panel-field" });
  row.dataset.field = node.name || "";
  if (!control.id) control.id = newId(node.name);
  if (node.name && !control.name) control.name = node.name;
  const label = element("label", { for: control.id }, caption(node) || node.name || "");
  const line = element("div", { class: "panel-control" }, control, ...extras);
  const help = helpLink(node);
  const described = [];
  let hint = null;
  if (node.title) {
    hint = element("p", { class: "panel-hint", id: newId("hint") }, String(node.title));
    described.push(hint.id);
    control.title = String(node.title);
  }
  const error = element("p", { class: "panel-error", id: newId("error"), hidden: true });
  error.setAttribute("aria-live", "polite");
  described.push(error.id);
  control.setAttribute("aria-describedby", described.join(" "));
  if (checkbox) {
    row.classList.add("panel-check");
    line.insertBefore(label, control.nextSibling);
    if (help) line.append(help);
    row.append(line);
  } else {
    row.append(help ? element("div", { class: "panel-label" }, label, help) : label, line);
  }
  if (hint) row.append(hint);
  row.append(error);
  return row;
}

// A link to the help page the form names for a field, opened beside the designer.
export function helpLink(node) {
  const target = typeof node.help === "string" ? node.help : "";
  if (!/^\/[A-Za-z0-9_\-/.]*$/.test(target)) return null; // only pages of this site
  const link = element("a",
    { href: target, class: "panel-help", target: "_blank", rel: "noopener" }, "?");
  link.setAttribute("aria-label", fill(texts().helpOn, caption(node)));
  link.title = link.getAttribute("aria-label");
  return link;
}

// Shows the message of a check's `fault` beside `input`, or clears it for null.
export function say(error, input, fault) {
  if (!error) return;
  if (fault) {
    error.textContent = fill(texts()[fault.key], ...(fault.values || []));
    error.hidden = false;
    input?.setAttribute("aria-invalid", "true");
  } else {
    error.textContent = "";
    error.hidden = true;
    input?.removeAttribute("aria-invalid");
  }
}
