// The property panel: shows the form description the server renders for a command kind and
// edits the command's stored entry with it. Everything the panel shows comes from the
// description (node types, tabs, field sets, and the keys a field carries), so a new command
// kind needs no code here.
//
// The editor hands over the entry as stored ({"type", "position", "form"}); a field's value
// lives in entry.form under the field's "name". Members the panel does not know stay as they
// are. After each edit the panel calls context.changed(entry, name) once.

import { checkNumber, rangeOf } from "./panel_checks.js";
import { choiceControl } from "./panel_choices.js";
import { dataReference } from "./panel_data.js";
import { pageSizes } from "./panel_page.js";
import { caption, element, fieldRow, newId, say, texts } from "./panel_common.js";

// A page chosen while the panel is scrolled past its tabs starts right under them, where the
// tabs stay, rather than somewhere in its middle.
function showPageTop(tabs) {
  let scroller = tabs.parentElement;
  while (scroller && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY))
    scroller = scroller.parentElement;
  if (!scroller) return;
  const top = tabs.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
  if (scroller.scrollTop > top) scroller.scrollTop = top;
}

// The tab last opened, by its name, so that the next command opens on the same page.
let lastTab = null;

export function buildPanel(host, description, entry, context) {
  const panel = new Panel(host, description, entry, context);
  return { refresh: () => panel.refresh(), destroy: () => panel.destroy() };
}

class Panel {
  constructor(host, description, entry, context) {
    this.host = host;
    this.entry = entry;
    this.context = context;
    this.readers = []; // each puts the stored value back into its control
    this.watchers = new Map(); // field name -> what to do when it changes
    this.nodes = new Map(); // field name -> field node, across tabs and field sets
    this.alive = true;
    collect(description, this.nodes);
    this.root = element("div", { class: "property-panel" });
    this.root.append(...this.elements(description.elements || []));
    host.append(this.root);
    this.sizes = pageSizes(this);
    this.refresh();
  }

  // ---- values ----

  // The stored value of a field, or its declared default.
  value(name) {
    const form = this.entry.form;
    if (form && typeof form === "object" && name in form) return form[name];
    const node = this.nodes.get(name);
    return node && "value" in node ? node.value : undefined;
  }

  // Stores a field's value and tells the editor, unless `quiet` (a part of a larger edit,
  // which the editor hears of once, under the name of the field the person changed).
  write(name, value, { quiet = false } = {}) {
    if (!this.alive) return;
    if (!this.entry.form || typeof this.entry.form !== "object") this.entry.form = {};
    this.entry.form[name] = value;
    // What follows from the value is written first, so that the editor takes in one step.
    for (const watcher of this.watchers.get(name) || []) watcher(value);
    if (!quiet) this.context.changed(this.entry, name);
  }

  watch(name, watcher) {
    if (!this.watchers.has(name)) this.watchers.set(name, []);
    this.watchers.get(name).push(watcher);
  }

  onRefresh(reader) {
    this.readers.push(reader);
  }

  // ---- the design's data file ----

  // The structure of the design's data file ("/dataParser"), asked once per panel; null
  // without a data file or when it cannot be read.
  dataPaths() {
    if (!this.structure) {
      this.structure = Promise.resolve()
        .then(() => (this.context.dataPaths ? this.context.dataPaths() : null))
        .catch(() => null);
    }
    return this.structure;
  }

  forgetData() {
    this.structure = null;
  }

  onData(listener) {
    this.watch("@data", listener);
  }

  dataArrived(structure) {
    for (const listener of this.watchers.get("@data") || []) listener(structure);
  }

  refresh() {
    if (!this.alive) return;
    for (const reader of this.readers) reader();
    this.sizes?.lock();
  }

  destroy() {
    this.alive = false;
    this.readers = [];
    this.watchers.clear();
    this.root.remove();
  }

  // ---- the nodes of a description ----

  elements(nodes) {
    return nodes.map((node) => this.node(node)).filter(Boolean);
  }

  node(node) {
    if (!node || typeof node !== "object") return null;
    switch (node.type) {
      case "tabs":
        return this.tabs(node);
      case "fieldset":
        return this.fieldset(node);
      case "div":
        // A div wrapper holds a field node; a div without one is an editor field.
        return node.html ? this.node(node.html) : this.textArea(node);
      case "hidden":
        return this.hidden(node);
      case "p":
        return paragraph(node);
      case "text":
        return node.class === "color" ? this.color(node) : this.text(node);
      case "number":
        return this.number(node);
      case "textarea":
        return this.textArea(node);
      case "select":
        return this.select(node);
      case "checkbox":
        // Its "value" is what a ticked box stores; unticked it stores, and starts as, "NO".
        return this.checkbox(node, String(node.value || "YES"), "NO", { ownDefault: "NO" });
      case "slider":
        return this.slider(node);
      case "dataField":
      case "ResourceField":
        return dataReference(this, node);
      default:
        return this.text(node); // an input of a kind this panel does not know still edits
    }
  }

  tabs(node) {
    const names = Object.keys(node.entries || {});
    const wrap = element("div", { class: "panel-tabs" });
    if (!names.length) return wrap;
    const strip = element("div", { class: "panel-tab-strip", role: "tablist" });
    strip.setAttribute("aria-label", texts().settings);
    wrap.append(strip);
    const tabs = [];
    const pages = [];
    const open = (index, focus, chosen = true) => {
      tabs.forEach((tab, i) => {
        const selected = i === index;
        tab.setAttribute("aria-selected", String(selected));
        tab.tabIndex = selected ? 0 : -1;
        pages[i].hidden = !selected;
      });
      lastTab = names[index];
      if (chosen) showPageTop(wrap);
      if (focus) tabs[index].focus();
    };
    names.forEach((name, index) => {
      const tabEntry = node.entries[name];
      const tabId = newId("tab");
      const pageId = newId("page");
      const tab = element("button", { type: "button", role: "tab", id: tabId, class: "panel-tab" },
        tabEntry.caption || name);
      tab.setAttribute("aria-controls", pageId);
      tab.dataset.tab = name;
      tab.addEventListener("click", () => open(index, false));
      tab.addEventListener("keydown", (e) => {
        const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[e.key];
        let to = null;
        if (step) to = (index + step + names.length) % names.length;
        else if (e.key === "Home") to = 0;
        else if (e.key === "End") to = names.length - 1;
        if (to === null) return;
        e.preventDefault();
        open(to, true);
      });
      const page = element("div", { role: "tabpanel", id: pageId, class: "panel-page" });
      page.setAttribute("aria-labelledby", tabId);
      page.tabIndex = 0;
      page.append(...this.elements(tabEntry.elements || []));
      tabs.push(tab);
      pages.push(page);
      strip.append(tab);
      wrap.append(page);
    });
    open(Math.max(0, names.indexOf(lastTab)), false, false);
    return wrap;
  }

  fieldset(node) {
    const set = element("fieldset", { class: "panel-set" });
    if (node.class) set.classList.add(...String(node.class).split(/\s+/).filter(Boolean));
    set.append(element("legend", {}, node.caption || ""));
    set.append(...this.elements(node.elements || []));
    return set;
  }

  // A hidden value is not shown. A container's own identity is made the first time its
  // panel opens, so that other commands can name it.
  hidden(node) {
    if (/\bcontainerGuid\b/.test(node.class || "") && !this.value(node.name)) {
      queueMicrotask(() => this.write(node.name, guid()));
    }
    return null;
  }

  text(node) {
    const input = element("input", { type: "text" });
    if (typeof node.maxlen === "number") input.maxLength = node.maxlen;
    if (node.readonly === "true") input.readOnly = true;
    this.bindText(node, input, "input");
    return fieldRow(node, input);
  }

  textArea(node) {
    const area = element("textarea", { rows: 3 });
    if (/\bscriptEditorField\b/.test(node.class || "")) {
      area.rows = 10;
      area.classList.add("code");
      area.spellcheck = false;
    }
    this.bindText(node, area, "input");
    return fieldRow(node, area);
  }

  bindText(node, input, event) {
    applyStyle(input, node.style);
    input.addEventListener(event, () => this.write(node.name, input.value));
    this.onRefresh(() => {
      const value = this.value(node.name);
      const text = value === undefined || value === null ? "" : String(value);
      if (input.value !== text) input.value = text;
    });
  }

  number(node) {
    const input = element("input", { type: "number", step: "any", inputmode: "decimal" });
    const [low, high] = rangeOf(node);
    if (low !== undefined) input.min = low;
    if (high !== undefined) input.max = high;
    if (node.readonly === "true" && !this.isPageLength(node.name)) input.readOnly = true;
    applyStyle(input, node.style);
    const row = fieldRow(node, input);
    const error = row.querySelector(".panel-error");
    // Only a value in the declared range is stored: a label with 0 labels across does not load.
    input.addEventListener("input", () => {
      const fault = checkNumber(node, input.value);
      say(error, input, fault);
      if (!fault) this.write(node.name, input.value.trim());
    });
    this.onRefresh(() => {
      const value = this.value(node.name);
      const text = value === undefined || value === null ? "" : String(value);
      if (input.value !== text) input.value = text;
      say(error, input, null);
    });
    return row;
  }

  // Width and height follow the page format where the form has a page-size table.
  isPageLength(name) {
    for (const node of this.nodes.values())
      if (node.pageSize && (node.pageSize.pageWidth === name || node.pageSize.pageHeight === name))
        return true;
    return false;
  }

  color(node) {
    const picker = element("input", { type: "color", class: "panel-color" });
    const hex = element("input", {
      type: "text", class: "panel-hex", maxlength: 6, spellcheck: "false",
    });
    hex.setAttribute("aria-label", `${caption(node)} (${texts().hexDigits})`);
    hex.pattern = "[0-9A-Fa-f]{6}";
    const row = fieldRow(node, picker, [hex]);
    const error = row.querySelector(".panel-error");
    picker.addEventListener("input", () => {
      hex.value = picker.value.slice(1).toUpperCase();
      say(error, hex, null);
      this.write(node.name, hex.value);
    });
    hex.addEventListener("input", () => {
      const ok = /^[0-9A-Fa-f]{6}$/.test(hex.value);
      say(error, hex, ok ? null : { key: "colorDigits" });
      if (!ok) return;
      picker.value = "#" + hex.value.toLowerCase();
      this.write(node.name, hex.value.toUpperCase());
    });
    this.onRefresh(() => {
      const value = String(this.value(node.name) ?? "000000");
      hex.value = value;
      if (/^[0-9A-Fa-f]{6}$/.test(value)) picker.value = "#" + value.toLowerCase();
    });
    return row;
  }

  select(node) {
    if (node.yn) return this.checkbox(node, "YES", "NO");
    return choiceControl(this, node);
  }

  checkbox(node, on, off, { ownDefault } = {}) {
    const box = element("input", { type: "checkbox" });
    const row = fieldRow(node, box, [], { checkbox: true });
    box.addEventListener("change", () => this.write(node.name, box.checked ? on : off));
    this.onRefresh(() => {
      const form = this.entry.form;
      const stored = form && typeof form === "object" && node.name in form;
      box.checked = (stored || ownDefault === undefined ? this.value(node.name) : ownDefault) === on;
    });
    return row;
  }

  slider(node) {
    const o = node.options || {};
    const range = element("input", {
      type: "range", min: o.min ?? 0, max: o.max ?? 100, step: o.step ?? 1,
    });
    const shown = element("output", { class: "panel-slider-value" });
    const extras = [shown];
    if (Array.isArray(o.values) && o.values.length) {
      const marks = element("datalist", { id: newId("marks") });
      for (const v of o.values) marks.append(element("option", { value: v }));
      range.setAttribute("list", marks.id);
      extras.push(marks);
    }
    range.addEventListener("input", () => {
      shown.value = range.value;
      this.write(node.name, range.value);
    });
    this.onRefresh(() => {
      range.value = String(this.value(node.name) ?? o.min ?? 0);
      shown.value = range.value;
    });
    return fieldRow(node, range, extras);
  }
}

// Every field node of a description by its name, inside tabs and field sets too.
function collect(description, nodes) {
  const visit = (node) => {
    if (!node || typeof node !== "object") return;
    if (node.type === "tabs")
      Object.values(node.entries || {}).forEach((e) => (e.elements || []).forEach(visit));
    else if (node.type === "fieldset") (node.elements || []).forEach(visit);
    else if (node.type === "div" && node.html) visit(node.html);
    else if (node.name && !nodes.has(node.name)) nodes.set(node.name, node);
  };
  (description.elements || []).forEach(visit);
}

// A style the form declares for its input; lengths wider than the panel are kept inside it.
function applyStyle(input, style) {
  if (style) input.style.cssText += ";" + style;
}

// A paragraph of the form, whose caption is a little markup. Only plain text, emphasis and
// paragraphs are taken over; other elements are shown as their text, scripts not at all.
function paragraph(node) {
  const box = element("div", { class: "panel-note" });
  const parsed = new DOMParser().parseFromString(`<body>${caption(node)}</body>`, "text/html");
  const copy = (from, to) => {
    for (const child of from.childNodes) {
      if (child.nodeType === Node.TEXT_NODE) to.append(child.textContent);
      else if (child.nodeType === Node.ELEMENT_NODE) {
        const tag = child.tagName.toLowerCase();
        if (["script", "style", "template"].includes(tag)) continue;
        const kept = ["b", "strong", "i", "em", "p", "br"].includes(tag) ? element(tag) : null;
        if (kept) {
          copy(child, kept);
          to.append(kept);
        } else copy(child, to);
      }
    }
  };
  copy(parsed.body, box);
  return box;
}

// A new random identity (version 4), also where the page is not in a secure context.
function guid() {
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}
