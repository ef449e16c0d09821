// The design being edited: the stored label description as it was loaded, edited in place so
// that members this editor does not know travel back unchanged, and the undo history.

// Box of a new command of each kind, in percent of the label: wide and flat for text, taller
// for codes and pictures.
const NEW_BOX = {
  field: [60, 14], price: [40, 18], multi: [60, 30], bar: [50, 30], box: [40, 30],
  line: [50, 2], bitmap: [25, 30], bitmapGrid: [40, 40], container: [70, 40],
  sublabel: [50, 40], input: [40, 12],
};

// Consecutive edits of one value (typing into a field, holding an arrow key) within this many
// milliseconds are one step of the undo history.
const MERGE_MS = 1200;

export function uuid() {
  if (crypto.randomUUID) return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

const num = (value, fallback = 0) => {
  const n = typeof value === "number" ? value : parseFloat(value);
  return Number.isFinite(n) ? n : fallback;
};
// Dragged and nudged boxes are stored to a thousandth of a percent; typed ones to far finer
// steps, so that a typed length reads back from the stored design as it was typed.
const round = (n) => Math.round(n * 1000) / 1000;
const roundTyped = (n) => Math.round(n * 1e10) / 1e10;

// A command's box in percent of the label, top-down: {left, top, width, height}.
export function boxOf(entry) {
  const p = entry.position || {};
  return { left: num(p.left), top: num(p.top), width: num(p.width), height: num(p.height) };
}

// Writes a box back into the entry's own "position", keeping any other member it holds;
// `typed` for a box whose place or size was typed in.
export function setBox(entry, box, { typed = false } = {}) {
  if (!entry.position || typeof entry.position !== "object") entry.position = {};
  const p = entry.position;
  const r = typed ? roundTyped : round;
  p.left = r(box.left);
  p.top = r(box.top);
  p.width = r(box.width);
  p.height = r(box.height);
}

// Keeps a box on the label and at least a hair wide, so that no command gets lost off the edge.
export function clampBox(box, min = 0.5) {
  const width = Math.min(Math.max(box.width, min), 100);
  const height = Math.min(Math.max(box.height, min), 100);
  return {
    width, height,
    left: Math.min(Math.max(box.left, 0), 100 - width),
    top: Math.min(Math.max(box.top, 0), 100 - height),
  };
}

// Settings that every stored entry whose form has them carries, even at the value its form
// starts with: the server reads the text settings of a stored design by its font, and takes
// a text, price or multi-line entry without one for a damaged design.
const ALWAYS_STORED = ["font"];

// {kind: {setting: starting value}} of the settings each kind's entries always carry, from
// the command kinds the server describes ([{type, form}, ...]).
export function alwaysStored(commands) {
  const out = {};
  for (const command of commands || []) {
    const { values } = formDefaults(command.form);
    const kept = {};
    for (const name of ALWAYS_STORED) if (values[name] !== undefined) kept[name] = values[name];
    if (Object.keys(kept).length) out[command.type] = kept;
  }
  return out;
}

// Gives `entry` each setting of `starting` that it lacks; true when one was missing.
function complete(entry, starting) {
  const wanted = starting[entry.type];
  if (!wanted) return false;
  if (entry.form === undefined) entry.form = {};
  // A form of another shape is kept as it came: it is not this editor's to repair.
  if (!entry.form || typeof entry.form !== "object" || Array.isArray(entry.form)) return false;
  let added = false;
  for (const [name, value] of Object.entries(wanted)) {
    if (entry.form[name] !== undefined) continue;
    entry.form[name] = value;
    added = true;
  }
  return added;
}

export class Design {
  // `entries` is the parsed label description; `onChange` hears every committed edit;
  // `starting` is what `alwaysStored` gives. An entry loaded without such a setting gets it
  // at once: it draws the same, and the next save stores it.
  constructor(entries, onChange, starting = {}) {
    this.entries = normalise(entries);
    this.starting = starting;
    for (const entry of this.entries) complete(entry, starting);
    this.onChange = onChange;
    this.undoStack = [];
    this.redoStack = [];
    this.saved = JSON.stringify(this.entries);
    this.current = this.saved;
    this.lastEdit = null;
  }

  get dirty() {
    return this.current !== this.saved;
  }

  get canUndo() {
    return this.undoStack.length > 0;
  }

  get canRedo() {
    return this.redoStack.length > 0;
  }

  text() {
    return JSON.stringify(this.entries);
  }

  // Records the edit just made to the entries. `key` names what was edited, so that a run of
  // edits of the same thing becomes one undo step.
  commit(key = null) {
    const now = this.text();
    if (now === this.current) return;
    const time = Date.now();
    const merge = key && this.lastEdit && this.lastEdit.key === key &&
      time - this.lastEdit.time < MERGE_MS && this.undoStack.length;
    if (!merge) this.undoStack.push(this.current);
    this.redoStack = [];
    this.current = now;
    this.lastEdit = key ? { key, time } : null;
    this.onChange?.("edit");
  }

  // Folds every step recorded since the history was `length` long into the one that came
  // right after it: what the panel fills in for a command just added is part of adding it.
  join(length) {
    if (this.undoStack.length > length + 1) this.undoStack.length = length + 1;
  }

  undo() {
    if (!this.undoStack.length) return false;
    this.redoStack.push(this.current);
    this.restore(this.undoStack.pop());
    return true;
  }

  redo() {
    if (!this.redoStack.length) return false;
    this.undoStack.push(this.current);
    this.restore(this.redoStack.pop());
    return true;
  }

  restore(text) {
    this.current = text;
    this.entries = JSON.parse(text);
    this.lastEdit = null;
    this.onChange?.("history");
  }

  markSaved(text = this.current) {
    this.saved = text;
  }

  // Adds a command of `kind` after the others and gives back its index. `name` becomes its
  // name; a container gets the guid by which other commands join it.
  add(kind, name) {
    const [width, height] = NEW_BOX[kind] || [40, 20];
    // Each new command lands a little lower and further right than the one before it, so that
    // two added in a row do not hide each other.
    const step = (this.entries.length - 1) % 6;
    const entry = { type: kind, form: {} };
    setBox(entry, clampBox({ left: 5 + step * 4, top: 5 + step * 6, width, height }));
    if (name) entry.form.name = name;
    complete(entry, this.starting);
    if (kind === "container") entry.form.guid = uuid();
    this.entries.push(entry);
    this.commit();
    return this.entries.length - 1;
  }

  remove(index) {
    this.removeAll([index]);
  }

  // Removes the commands at `indices` in one step of the history.
  removeAll(indices) {
    const gone = new Set(indices.filter((i) => i >= 1 && i < this.entries.length));
    if (!gone.size) return;
    for (const i of [...gone].sort((a, b) => b - a)) this.entries.splice(i, 1);
    this.commit();
  }

  // Puts `entries` after the others in one step of the history and gives back their indices.
  insert(entries) {
    const first = this.entries.length;
    for (const entry of entries) {
      complete(entry, this.starting);
      this.entries.push(entry);
    }
    this.commit();
    return entries.map((e, k) => first + k);
  }

  // Moves the command at `index` by `delta` places; the label settings stay first.
  move(index, delta) {
    const to = index + delta;
    if (index < 1 || to < 1 || to >= this.entries.length) return index;
    const [entry] = this.entries.splice(index, 1);
    this.entries.splice(to, 0, entry);
    this.commit();
    return to;
  }

  // Names the design. The name stands outside the history, as a file's name does: every step
  // of it takes the name on, so that an undo keeps it.
  setName(name) {
    const named = (text) => {
      const entries = JSON.parse(text);
      const form = entries[0].form && typeof entries[0].form === "object" ? entries[0].form : {};
      entries[0].form = { ...form, name };
      return JSON.stringify(entries);
    };
    this.label().form.name = name;
    this.undoStack = this.undoStack.map(named);
    this.redoStack = this.redoStack.map(named);
    this.current = this.text();
    this.onChange?.("edit");
  }

  // Puts the entries in the order `order` gives by their indices, in one step of the history.
  reorder(order) {
    if (order.every((from, to) => from === to)) return;
    this.entries = order.map((i) => this.entries[i]);
    this.commit();
  }

  // The first entry carries the label settings and, for the save, the design's name.
  label() {
    const first = this.entries[0];
    if (!first.form || typeof first.form !== "object") first.form = {};
    return first;
  }

  // {guid, name} of every container, for the other commands' container choice.
  containers() {
    return this.entries
      .filter((e) => e.type === "container" && e.form && e.form.guid)
      .map((e) => ({ guid: e.form.guid, name: e.form.name || e.form.guid }));
  }
}

// A description whose first entry is not the label settings gets one in front, so that a
// damaged or hand-made description can still be opened and saved.
function normalise(entries) {
  const list = Array.isArray(entries) ? entries.filter((e) => e && typeof e === "object") : [];
  if (!list.length || list[0].type !== "#Label") list.unshift({ type: "#Label" });
  return list;
}

// ---- the label's size ----

// The value of a setting: stored in the entry's form, else the default of the form description.
export function setting(entry, defaults, name) {
  const stored = entry.form ? entry.form[name] : undefined;
  if (stored !== undefined && stored !== null && stored !== "") return stored;
  return defaults[name];
}

// Every field's declared default ("value") in a form description, by field name, and the page
// size table that the format choice carries.
export function formDefaults(description) {
  const values = {};
  let pageSize = null;
  walkForm(description, (node) => {
    if (typeof node.name === "string" && node.type && "value" in node) values[node.name] = node.value;
    if (node.pageSize && !pageSize) pageSize = node.pageSize;
  });
  return { values, pageSize };
}

// The field node named `name` in a form description, or null.
export function formField(description, name) {
  let found = null;
  walkForm(description, (node) => {
    if (!found && node.name === name && node.type) found = node;
  });
  return found;
}

// The kinds of item whose value prints as text.
const TEXT_KINDS = ["field", "price", "multi"];

// Where the printed text of a text, price or multi-line item lives in its form `description`:
// the node of its data reference and, in the reference, the key of what prints, the fixed
// value or, for a value from the data, the sample that shows until the data comes. Null for
// items of other kinds.
export function printedText(entry, description) {
  if (!TEXT_KINDS.includes(entry.type) || !description) return null;
  const node = firstField(description, "dataField");
  if (!node) return null;
  const form = entry.form && typeof entry.form === "object" ? entry.form : {};
  const stored = form[node.name];
  const ref = stored && typeof stored === "object" && !Array.isArray(stored) ? stored : {};
  const key = ref.type === "dynamic" ? "sample" : "value";
  let value = key in ref ? ref[key] : key === "value" ? node.value : "";
  value = value === undefined || value === null ? "" : String(value);
  return { node, key, value, ref };
}

// The first field of the node type `type` ("dataField", "ResourceField") in a form description.
export function firstField(description, type) {
  let found = null;
  walkForm(description, (n) => {
    if (!found && n.type === type && typeof n.name === "string") found = n;
  });
  return found;
}

// Visits every node of a form description, in tabs, field sets and wrappers.
function walkForm(description, visit) {
  const walk = (node) => {
    if (Array.isArray(node)) return node.forEach(walk);
    if (!node || typeof node !== "object") return;
    visit(node);
    for (const key of ["elements", "html"]) if (node[key]) walk(node[key]);
    if (node.entries) Object.values(node.entries).forEach(walk);
  };
  walk(description);
}

const CONVERSION = { pt: 1, mm: 72 / 25.4, cm: 720 / 25.4, in: 72 };

// The size of one label in points and the unit its lengths are given in: the page less its
// borders, shared among the labels across and down.
export function labelGeometry(entry, defaults, pageSize) {
  const format = String(setting(entry, defaults, "label_page_format") || "");
  const conversion = (pageSize && pageSize.conversion) || CONVERSION;
  const factor = conversion[format] || 1;
  const unit = conversion[format] ? format : "pt";
  const read = (name, fallback) => num(setting(entry, defaults, name), fallback);
  const across = Math.max(1, Math.trunc(read("label_count_x", 1)) || 1);
  const down = Math.max(1, Math.trunc(read("label_count_y", 1)) || 1);
  const pageWidth = read("label_page_width", 612) * factor;
  const pageHeight = read("label_page_height", 792) * factor;
  const width = (pageWidth - (read("label_left_border", 0) + read("label_right_border", 0)) * factor) / across;
  const height = (pageHeight - (read("label_top_border", 0) + read("label_bottom_border", 0)) * factor) / down;
  return {
    width: width > 0 ? width : pageWidth || 612,
    height: height > 0 ? height : pageHeight || 792,
    unit,
    factor: CONVERSION[unit],
  };
}
