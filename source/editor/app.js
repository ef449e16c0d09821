// The label designer: loads the design and the command kinds, and wires the palette, the
// label, the command list and the property panel to one Design, so that every edit, undo and
// redo shows on all of them and in the server's own picture of the label.
import { ALIGNMENTS, aligned, distributed, restacked } from "./arrange.js";
import { LabelCanvas } from "./canvas.js";
import { clipText, pasted, readClip, readClipText, writeClip } from "./clipboard.js";
import { readFragment, safeContinueUrl } from "./fragment.js";
import { GeometryInputs, readNumber } from "./geometry.js";
import { inWords } from "../page_text.js";
import { icon } from "./icons.js";
import { editInPlace } from "./inplace.js";
import { CommandList } from "./list.js";
import {
  Design, alwaysStored, boxOf, clampBox, firstField, formDefaults, formField, labelGeometry, printedText, setBox, setting,
} from "./model.js";
import { buildPalette } from "./palette.js";
import { RecordStepper } from "./records.js";
import { Selection } from "./selection.js";
import * as server from "./server.js";
import { loadGrid, saveGrid } from "./snap.js";

// Inputs and text areas keep the designer's keys for their own typing.
const TYPING = "input:not([type=checkbox]):not([type=radio]), textarea, [contenteditable]";

// Edits wait this long for the next one before the picture is asked for: long enough that a
// run of key repeats or drag steps asks once, short enough that the picture follows at once.
const PREVIEW_DELAY_MS = 40;

// A new design starts at the label size last saved in this browser, or at 100 × 50 mm.
const NEW_LABEL_SIZE = { label_page_format: "mm", label_page_width: "100", label_page_height: "50" };
const SIZE_KEPT = "designer.labelSize";

function startingSize() {
  try {
    const kept = JSON.parse(localStorage.getItem(SIZE_KEPT));
    const whole = kept && Object.keys(NEW_LABEL_SIZE).every((k) => typeof kept[k] === "string" && kept[k]);
    if (whole) return Object.fromEntries(Object.keys(NEW_LABEL_SIZE).map((k) => [k, kept[k]]));
  } catch {
    // nothing kept, or storage refused: the default size
  }
  return NEW_LABEL_SIZE;
}

// Gives a design that was never stored and names no size the starting size.
function sizeNewDesign(entries) {
  const label = entries[0];
  if (!label || label.type !== "#Label") return;
  const form = label.form && typeof label.form === "object" ? label.form : {};
  if (Object.keys(NEW_LABEL_SIZE).some((k) => k in form)) return;
  label.form = { ...form, ...startingSize() };
}

function keepSize(form) {
  const size = Object.fromEntries(Object.keys(NEW_LABEL_SIZE).map((k) => [k, form[k]]));
  if (!Object.values(size).every((v) => typeof v === "string" && v)) return;
  try {
    localStorage.setItem(SIZE_KEPT, JSON.stringify(size));
  } catch {
    // a browser that keeps nothing starts new designs at the default size
  }
}

// Puts `text` into a note that may be cut to one line, and the whole of it into its tooltip.
function note(el, text) {
  el.textContent = text;
  el.title = text;
}

export async function startEditor(root) {
  const texts = JSON.parse(document.getElementById("editor-texts").textContent);
  server.useTexts(texts);
  const editor = new Editor(root, texts);
  await editor.load();
  return editor;
}

class Editor {
  constructor(root, texts) {
    this.root = root;
    this.texts = texts;
    this.id = root.dataset.id;
    this.parent = root.dataset.parent || "";
    this.isPublic = root.dataset.public === "1";
    this.stored = root.dataset.stored === "1";
    this.continueUrl = readFragment(location.hash.slice(1)).continueUrl;
    this.selection = new Selection();
    this.grid = loadGrid();
    this.panel = null;
    this.commands = new Map();
    this.labelDefaults = { values: {}, pageSize: null };
    this.wizard = false;
    // What the server's picture showed last: the text drawn, its try-out address, and the
    // fault that kept it from being drawn (the server's report), if one did.
    this.preview = { timer: 0, abort: null, text: "", url: "", fault: null, done: null };
    this.lists = null;
    this.$ = (id) => document.getElementById(id);
  }

  // The selected items in the order they were chosen, the primary last; empty when the label
  // settings are shown.
  selectedIndices() {
    return this.selection.indices();
  }

  // The item whose settings the property panel shows; 0 for the label settings.
  get primary() {
    return this.selection.primary;
  }

  get selected() {
    return this.selection.primary;
  }

  async load() {
    this.say(this.texts.loading);
    let entries;
    let commands = [];
    try {
      [entries, commands] = await Promise.all([
        server.loadDesign(this.id),
        server.loadCommands().catch((error) => {
          this.commandsError = error;
          return [];
        }),
      ]);
    } catch (error) {
      this.say(error.message, true);
      this.$("designer").hidden = true;
      return;
    }
    if (!this.stored) sizeNewDesign(entries);
    this.texts.kinds = {};
    for (const command of commands) {
      this.commands.set(command.type, command);
      this.texts.kinds[command.type] = command.name || command.type;
    }
    await this.loadPanel();
    const label = this.commands.get("#Label");
    if (label) this.labelDefaults = formDefaults(label.form);

    this.design = new Design(entries, (why) => this.changed(why), alwaysStored(commands));
    this.canvas = new LabelCanvas(this.$("stage"), this.design, this.selection, this.texts, {
      select: (index, options) => this.select(index, options),
      toggle: (index) => this.toggle(index),
      setSelection: (indices) => this.setSelection(indices),
      changed: () => this.boxMoved(),
      committed: (key) => this.design.commit(key),
      remove: () => this.removeSelection(),
      grid: () => ({ show: this.grid.show, step: this.gridStep(), snap: this.grid.snap }),
      edit: (index) => this.editText(index),
      blank: (entry) => this.printsNothing(entry),
    });
    this.geometry = new GeometryInputs(this.$("geometry"), this, () => this.design.commit(null));
    this.list = new CommandList(this.$("commands"), this.texts, {
      select: (index, how) => this.listSelect(index, how),
      move: (index, delta) => this.move(index, delta),
      remove: (index) => this.remove(index),
    });
    buildPalette(this.$("palette"), commands, this.texts, (kind) => this.add(kind));
    this.records = new RecordStepper(this.$("record-step"), this.texts, () => this.schedulePreview(0));
    this.wireActions();
    this.showGeometry();
    this.select(0);
    this.showState();
    this.schedulePreview(0);
    if (this.commandsError) this.say(this.texts.noCommands + " " + this.commandsError.message, true);
    else this.say("");
  }

  // The property panel renders the served forms; without it the label can still be arranged.
  async loadPanel() {
    try {
      this.buildPanelFor = (await import("./panel.js")).buildPanel;
      this.fullReference = (await import("./panel_data.js")).normalise;
    } catch (error) {
      this.buildPanelFor = null;
      this.fullReference = null;
      this.panelError = error;
    }
  }

  // ---- the text on the label ----

  printedText(entry) {
    return printedText(entry, this.commands.get(entry.type)?.form);
  }

  // True for a text item that would print nothing: no fixed value, or from the data without a
  // path or a sample.
  printsNothing(entry) {
    const text = this.printedText(entry);
    if (!text || text.value.trim()) return false;
    return text.ref.type !== "dynamic" || !String(text.ref.xPath || "").trim();
  }

  // Edits the printed text of the item at `index` over its box, as one step of the history.
  // While the picture shows a record of the data file, what a text from the data prints comes
  // from that record, not from the sample that would be edited: the caret goes into its data
  // path instead, in the panel, with the path selected.
  editText(index) {
    const entry = this.design.entries[index];
    const text = entry && this.printedText(entry);
    const box = this.canvas.boxElement(index);
    if (!text || !box || box.querySelector(".inplace-editor")) return;
    if (!this.selection.has(index) || this.selection.size > 1) this.select(index, { keepFocus: true });
    if (text.key === "sample" && this.records?.active && this.showSetting(`${text.node.name}.xPath`)) return;
    const label = this.texts.textOf.replace("%s", this.name(entry, index));
    editInPlace(box, { value: text.value, multiline: entry.type === "multi", label }, (typed) => {
      if (typed === null || typed === text.value || this.design.entries[index] !== entry) return;
      const { node, key } = text;
      const stored = this.printedText(entry).ref;
      const ref = this.fullReference ? this.fullReference(stored, node) : { type: "static", ...stored };
      if (!entry.form || typeof entry.form !== "object") entry.form = {};
      entry.form[node.name] = { ...ref, [key]: typed };
      this.design.commit(null);
    });
  }

  // Opens the panel's tab that holds the setting `field` and puts the caret into it, its value
  // selected; false where the panel has no such input.
  showSetting(field) {
    const row = this.$("properties").querySelector(`.panel-field[data-field="${CSS.escape(field)}"]`);
    const control = row?.querySelector("input, textarea");
    if (!control) return false;
    const page = row.closest("[role=tabpanel]");
    if (page?.hidden) this.$("properties").querySelector(`[role=tab][aria-controls="${CSS.escape(page.id)}"]`)?.click();
    if (control.offsetParent === null) return false;
    control.focus();
    control.select();
    return true;
  }

  // ---- pictures ----

  // The address of the picture just placed into the picture item `entry`, which showed none
  // before this edit of its `field`; null for any other edit.
  placedPicture(entry, index, field) {
    if (entry.type !== "bitmap") return null;
    const node = firstField(this.commands.get(entry.type)?.form, "ResourceField");
    if (!node || node.name !== field) return null;
    const value = (ref) => (ref && typeof ref === "object" && ref.type !== "dynamic" ? String(ref.value || "") : "");
    const before = JSON.parse(this.design.current)[index];
    if (value(before?.form?.[field])) return null;
    const now = value(entry.form[field]);
    if (!now) return null;
    return /^https?:/.test(now) ? now : "/designBlob/" + encodeURIComponent(now);
  }

  // Gives the box of a newly placed picture the picture's shape: as wide as it is, as high as
  // the shape asks, smaller where the label ends. Part of the step that placed the picture,
  // unless the box was changed while the picture loaded.
  async fitToPicture(entry, url, steps) {
    const box = boxOf(entry);
    const image = new Image();
    image.src = url;
    try {
      await image.decode();
    } catch {
      return; // not a picture this browser can measure: the box stays as it is
    }
    const index = this.design.entries.indexOf(entry);
    const unchanged = JSON.stringify(boxOf(entry)) === JSON.stringify(box);
    if (index < 1 || !unchanged || !image.naturalWidth || !image.naturalHeight) return;
    const { width, height } = this.canvas.geometry;
    const ratio = image.naturalHeight / image.naturalWidth;
    let w = box.width;
    let h = (w * width * ratio) / height;
    const room = 100 - box.top;
    if (h > room) {
      w *= room / h;
      h = room;
    }
    setBox(entry, clampBox({ ...box, width: w, height: h }));
    const joined = this.design.undoStack.length === steps + 1;
    this.design.commit(null);
    if (joined) this.design.join(steps);
  }

  // ---- what follows an edit ----

  changed(why) {
    if (why === "history") {
      this.canvas.setDesign(this.design);
      this.selection.within(this.design.entries.length);
      this.buildPanel();
    } else if (this.panel && !this.panelEditing) {
      // The panel shows what it edited itself; a drag or a key on the label it reads anew.
      this.panel.refresh?.();
    }
    this.showGeometry();
    this.canvas.render();
    this.renderList();
    this.showState();
    this.schedulePreview();
  }

  // Boxes are being dragged: their place shows at once, the picture once the pointer rests,
  // the rest when the drag ends.
  boxMoved() {
    this.showReadout();
    this.schedulePreview();
  }

  showGeometry() {
    const label = this.design.label();
    const geometry = labelGeometry(label, this.labelDefaults.values, this.labelDefaults.pageSize);
    this.canvas.setGeometry(geometry);
    this.records?.setSource(setting(label, this.labelDefaults.values, "label_data") || "");
    const background = setting(label, this.labelDefaults.values, "label_background");
    this.canvas.setBackground(background ? "/designBlob/" + encodeURIComponent(background) : null);
    const name = label.form.name || this.texts.untitled;
    this.$("design-name").textContent = name;
    // A long name may be cut to the heading's width: pointing at it shows it whole.
    this.$("design-name").title = name;
    document.title = `${name} · ${this.texts.pageTitle}`;
    const size = (v) => this.canvas.length(v);
    this.$("label-size").textContent =
      `${size(geometry.width)} × ${size(geometry.height)} ${geometry.unit}`;
    this.showGrid();
  }

  showState() {
    this.$("undo").disabled = !this.design.canUndo;
    this.$("redo").disabled = !this.design.canRedo;
    const state = this.$("save-state");
    state.textContent = this.design.dirty ? this.texts.unsaved : this.stored ? this.texts.allSaved : this.texts.notYetSaved;
    state.classList.toggle("unsaved", this.design.dirty);
    this.showReadout();
  }

  // What the geometry inputs measure: the selected item, or how many are selected.
  showReadout() {
    const ids = this.selection.indices().filter((i) => this.design.entries[i]?.position);
    const unit = this.canvas.geometry.unit;
    let what = "";
    if (ids.length === 1) what = this.name(this.design.entries[ids[0]], ids[0]);
    else if (ids.length > 1) what = this.texts.selectedCount.replace("%s", ids.length);
    note(this.$("readout"), what ? this.texts.measuredIn.replace("%s", what).replace("%u", unit) : this.texts.noneSelected);
    this.geometry.show();
    this.canvas.drawRulers();
    this.showTools();
  }

  // The tools that need a selection, or several items, are offered only then.
  showTools() {
    const count = this.selection.indices().filter((i) => this.design.entries[i]?.position).length;
    for (const b of this.root.querySelectorAll("[data-needs]")) b.disabled = count < Number(b.dataset.needs);
  }

  name(entry, index) {
    return this.canvas.name(entry, index);
  }

  renderList() {
    this.list.render(this.design, this.selection, (entry, index) => this.name(entry, index));
    this.$("label-empty").hidden = this.design.entries.length > 1;
  }

  // ---- selection and editing ----

  // Only the item at `index` (0: the label settings).
  select(index, options = {}) {
    this.setSelection(index > 0 ? [index] : [], options);
  }

  // `indices` selected in that order, the last of them primary.
  setSelection(indices, { keepFocus = false } = {}) {
    const before = this.selection.primary;
    this.selection.set(indices);
    this.selectionChanged(before, keepFocus);
  }

  // Shift or Ctrl and a click: the item joins the selection, or leaves it.
  toggle(index) {
    const before = this.selection.primary;
    this.selection.toggle(index);
    this.selectionChanged(before, true);
  }

  selectionChanged(before, keepFocus) {
    const index = this.selection.primary;
    this.canvas.render();
    this.renderList();
    if (index !== before || !this.panel) this.buildPanel();
    this.showReadout();
    if (!keepFocus && index > 0 && document.activeElement === document.body)
      this.canvas.boxElement(index)?.focus();
  }

  // A click on a row of the list: Ctrl adds the item or takes it out, Shift adds the rows from
  // the primary one to this.
  listSelect(index, { toggle = false, range = false } = {}) {
    if (index > 0 && toggle) return this.toggle(index);
    const from = this.selection.primary;
    if (index > 0 && range && from > 0) {
      const step = index > from ? 1 : -1;
      const rows = [];
      for (let i = from; i !== index + step; i += step) rows.push(i);
      return this.setSelection([...this.selection.indices().filter((i) => !rows.includes(i)), ...rows]);
    }
    this.select(index);
  }

  selectAll() {
    const all = this.design.entries.map((e, i) => i).filter((i) => i > 0 && this.design.entries[i].position);
    // The primary stays the one the panel shows.
    const primary = this.selection.primary;
    this.setSelection([...all.filter((i) => i !== primary), ...(primary > 0 ? [primary] : [])], { keepFocus: true });
    if (!this.canvas.layer.contains(document.activeElement)) this.canvas.boxElement(this.selection.primary)?.focus();
  }

  add(kind) {
    const count = this.design.entries.filter((e) => e.type === kind).length + 1;
    const name = `${this.texts.kinds[kind] || kind} ${count}`.slice(0, 20);
    const before = this.design.undoStack.length;
    const index = this.design.add(kind, name);
    this.select(index);
    // The panel stores the values a new command starts with right after it is shown.
    queueMicrotask(() => this.design.join(before));
    this.canvas.boxElement(index)?.focus();
    this.say(this.texts.added.replace("%s", name));
  }

  remove(index) {
    if (index < 1) return;
    this.removeAll([index]);
  }

  removeSelection() {
    this.removeAll(this.selection.indices());
  }

  // Deletes the items at `indices` in one step.
  removeAll(indices) {
    const gone = indices.filter((i) => i > 0 && i < this.design.entries.length);
    if (!gone.length) return;
    const names = gone.length === 1 ? this.name(this.design.entries[gone[0]], gone[0]) : null;
    const before = this.selection.primary;
    const primaryGone = gone.includes(before);
    if (primaryGone) {
      this.panel?.destroy?.();
      this.panel = null;
    }
    for (const i of [...gone].sort((a, b) => b - a)) this.selection.removed(i);
    const onLabel = this.canvas.layer.contains(document.activeElement);
    this.design.removeAll(gone);
    if (primaryGone) this.buildPanel();
    this.showReadout();
    // Deleted with the keyboard on the label: its box is gone, or now stands for the next
    // command, which is not the one selected. The person goes on from the selected row of the
    // list, neither from the top of the page nor on a box the panel does not show.
    if (onLabel)
      this.$("commands").querySelector(`[data-action="select"][data-index="${this.selection.primary}"]`)?.focus();
    this.say(names ? this.texts.removed.replace("%s", names) : this.texts.removedCount.replace("%s", gone.length));
  }

  move(index, delta) {
    const to = index + delta;
    if (to < 1 || to >= this.design.entries.length) return;
    this.selection.swapped(index, to);
    this.list.lastMoveTo = to;
    this.design.move(index, delta);
  }

  // ---- arranging, the clipboard and the grid ----

  // The selected items that lie on the label, in print order.
  placedSelection() {
    return this.selection.indices().filter((i) => this.design.entries[i]?.position).sort((a, b) => a - b);
  }

  // Brings the selection to the front or the back, or one up or down ("front", "back", "up",
  // "down"), as one step; it stays selected, the focus with it.
  restack(how) {
    const ids = this.selection.indices();
    if (!ids.length) return;
    const order = restacked(this.design.entries.length, ids, how);
    const onLabel = this.canvas.layer.contains(document.activeElement);
    this.selection.set(ids.map((i) => order.indexOf(i)));
    this.design.reorder(order);
    if (onLabel) this.canvas.boxElement(this.selection.primary)?.focus({ preventScroll: true });
  }

  // Applies `arrange` (boxes to boxes) to the selected items, as one step.
  arrange(arrange) {
    const ids = this.placedSelection();
    if (!ids.length) return;
    const next = arrange(ids.map((i) => boxOf(this.design.entries[i])));
    ids.forEach((i, k) => setBox(this.design.entries[i], next[k]));
    this.design.commit(null);
  }

  // The grid's step in the label's unit.
  gridStep() {
    return this.grid.steps[this.canvas?.geometry.unit || "pt"] || 1;
  }

  showGrid() {
    this.$("grid-show").checked = this.grid.show;
    this.$("snap").checked = this.grid.snap;
    const step = this.$("grid-step");
    if (document.activeElement !== step) step.value = this.canvas.format(this.gridStep(), false);
    this.$("grid-unit").textContent = this.canvas.geometry.unit;
    this.canvas.drawGrid();
  }

  setGridStep() {
    const input = this.$("grid-step");
    const value = readNumber(input.value);
    if (!(value > 0)) {
      input.setAttribute("aria-invalid", "true");
      this.say(this.texts.gridStepWrong.replace("%s", this.canvas.geometry.unit), true);
      return;
    }
    input.removeAttribute("aria-invalid");
    this.grid.steps[this.canvas.geometry.unit] = value;
    saveGrid(this.grid);
    this.showGrid();
  }

  // The size of the label in points, which the clipboard carries along with the items.
  labelSize() {
    const { width, height } = this.canvas.geometry;
    return { width, height };
  }

  async copy(event = null, { cut = false } = {}) {
    const ids = this.placedSelection();
    if (!ids.length) return;
    const text = clipText(ids.map((i) => this.design.entries[i]), this.labelSize());
    const what = ids.length === 1 ? this.name(this.design.entries[ids[0]], ids[0]) : String(ids.length);
    this.pastes = 0;
    await writeClip(text, event);
    // A cut says what it deleted, and that Undo brings it back.
    if (cut) this.removeAll(ids);
    else this.say((ids.length === 1 ? this.texts.copied : this.texts.copiedCount).replace("%s", what));
  }

  async paste(event = null) {
    const clip = readClip(await readClipText(event));
    if (!clip) {
      this.say(this.texts.nothingToPaste, true);
      return;
    }
    // Each paste of the same copy lands one grid step further on.
    this.pastes = (this.pastes || 0) + 1;
    this.place(clip.entries, clip.label, this.pastes);
  }

  duplicate() {
    const ids = this.placedSelection();
    if (!ids.length) return;
    this.place(ids.map((i) => this.design.entries[i]), this.labelSize(), 1);
  }

  // Adds copies of `entries` (from a label `from` large) `steps` grid steps from where they
  // were, and selects them.
  place(entries, from, steps) {
    const step = this.gridStep() * this.canvas.geometry.factor * steps;
    const guids = this.design.containers().map((c) => c.guid);
    const copies = pasted(entries, from, this.labelSize(), { x: step, y: step }, guids);
    const indices = this.design.insert(copies);
    this.setSelection(indices, { keepFocus: true });
    this.canvas.boxElement(this.selection.primary)?.focus();
    const first = this.design.entries[indices[0]];
    this.say(indices.length === 1 ? this.texts.pastedOne.replace("%s", this.name(first, indices[0])) :
      this.texts.pasted.replace("%s", indices.length));
  }

  buildPanel() {
    this.panel?.destroy?.();
    this.panel = null;
    const host = this.$("properties");
    host.replaceChildren();
    const selected = this.selection.primary;
    // Another command's panel starts at its top; the same one, rebuilt by an undo, stays put.
    if (this.panelOf !== selected) host.scrollTop = 0;
    this.panelOf = selected;
    const entry = this.design.entries[selected];
    const heading = this.$("properties-title");
    heading.textContent = selected === 0 ? this.texts.labelSettings :
      this.texts.propertiesOf.replace("%s", this.name(entry, selected));
    const command = this.commands.get(entry.type);
    const form = command && (this.wizard ? command.wizard || command.form : command.form);
    if (!form || !this.buildPanelFor) {
      const p = document.createElement("p");
      p.className = "empty-state";
      p.textContent = this.buildPanelFor ? this.texts.noForm.replace("%s", entry.type) : this.texts.noPanel;
      host.append(p);
      return;
    }
    this.panel = this.buildPanelFor(host, form, entry, this.context());
  }

  // What the property panel may ask of the designer.
  context() {
    return {
      changed: (entry, field) => {
        const index = this.design.entries.indexOf(entry);
        const picture = this.placedPicture(entry, index, field);
        const steps = this.design.undoStack.length;
        this.panelEditing = true;
        try {
          this.design.commit(`${index}:${field}`);
        } finally {
          this.panelEditing = false;
        }
        if (picture) this.fitToPicture(entry, picture, steps);
      },
      designs: async (kind) => {
        this.lists ||= server.designLists(this.id).catch((error) => {
          this.lists = null;
          throw error;
        });
        const lists = await this.lists;
        return (lists && lists[kind]) || [];
      },
      upload: async (file, kind, replacing) => {
        const id = await server.upload(file, kind, replacing);
        this.lists = null;
        // A file replaced keeps its id, so the design's text stays as it was: the picture is
        // drawn anew from the new content all the same.
        if (replacing) this.schedulePreview(0);
        return id;
      },
      containers: () => this.design.containers(),
      dataPaths: async () => {
        const id = setting(this.design.label(), this.labelDefaults.values, "label_data");
        return id ? server.dataParser(id) : null;
      },
      wizard: this.wizard,
      lang: document.documentElement.lang || "en",
    };
  }

  // ---- the picture ----

  schedulePreview(delay = PREVIEW_DELAY_MS) {
    clearTimeout(this.preview.timer);
    this.preview.timer = 0;
    // The picture under way shows the label as it was: arriving now, it must not be called current.
    this.preview.abort?.abort();
    // Said at once: until the new picture is in, the one shown is out of date.
    const state = this.$("picture-state");
    note(state, this.texts.drawing);
    state.classList.remove("error");
    this.preview.timer = setTimeout(() => this.refreshPicture(), delay);
  }

  // Draws the picture of the label as it stands; resolves once it is shown or refused.
  refreshPicture() {
    clearTimeout(this.preview.timer);
    this.preview.timer = 0;
    const done = this.drawPicture();
    this.preview.done = done;
    return done;
  }

  async drawPicture() {
    const text = this.design.text();
    const state = this.$("picture-state");
    this.preview.abort?.abort();
    const abort = new AbortController();
    this.preview.abort = abort;
    note(state, this.texts.drawing);
    state.classList.remove("error");
    let url;
    try {
      url = await server.tryDesign(text, abort.signal);
    } catch (error) {
      if (abort.signal.aborted) return;
      this.pictureFailed(error.message);
      return;
    }
    if (abort.signal.aborted) return;
    this.preview.text = text;
    this.preview.url = url;
    this.preview.fault = null;
    const query = { format: "png", dpi: this.canvas.pictureDpi() };
    const records = this.records.active;
    if (records) query.record = this.records.number;
    const png = `${url}?${new URLSearchParams(query)}`;
    let drawn;
    try {
      drawn = await server.picture(png, abort.signal);
    } catch (error) {
      if (!abort.signal.aborted) this.pictureFailed(error.message);
      return;
    }
    if (abort.signal.aborted) return;
    if (drawn.fault) {
      this.preview.fault = drawn.fault;
      this.showFault(drawn.fault);
      return;
    }
    if (records) this.records.known(drawn.records, drawn.record);
    await this.showPicture(drawn.png, png, abort.signal);
  }

  // Puts the drawn picture on the label; resolves once it is shown or a newer one is under way.
  showPicture(png, source, signal) {
    const picture = this.canvas.picture;
    const state = this.$("picture-state");
    return new Promise((resolve) => {
      // A newer picture takes the image over, and these handlers with it.
      signal.addEventListener("abort", resolve);
      picture.onload = () => {
        if (!signal.aborted) {
          this.showFault(null);
          note(state, this.texts.pictureReady);
          this.$("stage").classList.add("has-picture");
        }
        resolve();
      };
      picture.onerror = () => {
        if (!signal.aborted) this.pictureFailed(this.texts.notAPicture);
        resolve();
      };
      // The address it was drawn from, for whoever wants the same picture again.
      picture.dataset.source = new URL(source, location.href).href;
      if (this.preview.objectUrl) URL.revokeObjectURL(this.preview.objectUrl);
      this.preview.objectUrl = URL.createObjectURL(png);
      this.canvas.setPicture(this.preview.objectUrl);
    });
  }

  pictureFailed(message) {
    this.showFault(null);
    const state = this.$("picture-state");
    note(state, this.texts.pictureFailed + " " + message);
    state.classList.add("error");
  }

  // The server's reason why the label cannot be drawn, where the picture would be, and the
  // item at fault marked on the label; `fault` null takes it away.
  showFault(fault) {
    const box = this.$("label-fault");
    const index = fault && fault.item && this.design.entries[fault.item.index] ? fault.item.index : -1;
    this.canvas.setFault(index);
    box.hidden = !fault;
    this.$("stage").classList.toggle("has-fault", Boolean(fault));
    if (!fault) return;
    this.$("stage").classList.remove("has-picture");
    const state = this.$("picture-state");
    note(state, this.texts.cannotPrint);
    state.classList.add("error");
    const reason = this.$("label-fault-reason");
    const show = this.$("label-fault-show");
    if (index >= 0) {
      const name = this.name(this.design.entries[index], index);
      reason.textContent = this.texts.faultIn.replace("%s", name) + " " + this.settingWords(index, fault.error);
      show.textContent = this.texts.showItem.replace("%s", name);
      show.onclick = () => {
        this.select(index);
        this.canvas.boxElement(index)?.focus();
      };
      show.hidden = false;
    } else {
      reason.textContent = inWords(fault.error, this.texts.faults);
      show.hidden = true;
    }
  }

  // A reason that starts with the name of a setting ("align: no alignment …") starts with the
  // setting's caption instead, as the panel shows it in the page's language; the server's
  // words of the cause are said in that language too.
  settingWords(index, reason) {
    const text = String(reason || "");
    const match = /^([A-Za-z_$][\w$]*): (.*)$/s.exec(text);
    const command = this.commands.get(this.design.entries[index].type);
    const node = match && command && formField(command.form, match[1]);
    const caption = node && String(node.caption ?? node.fieldCaption ?? "").trim();
    const faults = this.texts.faults;
    return caption ? `${caption} (${match[1]}): ${inWords(match[2], faults)}` : inWords(text, faults);
  }

  // The fault of the picture of `text`: drawn anew first when the last picture shows another
  // text or is still to come. Null when the text draws.
  async faultOf(text) {
    if (this.preview.timer || this.preview.text !== text) await this.refreshPicture();
    else await this.preview.done;
    return this.preview.text === text ? this.preview.fault : null;
  }

  // ---- actions ----

  wireActions() {
    this.$("undo").addEventListener("click", () => this.design.undo());
    this.$("redo").addEventListener("click", () => this.design.redo());
    this.$("save").addEventListener("click", () => this.save());
    this.$("try").addEventListener("click", () => this.tryOut());
    this.$("print").addEventListener("click", () => this.print());
    this.$("close").addEventListener("click", () => this.close());
    this.$("zoom").addEventListener("change", (e) => {
      this.canvas.setZoom(e.target.value);
      this.schedulePreview(0);
    });
    this.$("wizard").addEventListener("change", (e) => {
      this.wizard = e.target.checked;
      this.buildPanel();
    });
    for (const b of this.root.querySelectorAll(".tool[data-icon]")) b.prepend(icon(b.dataset.icon));
    this.$("cut").addEventListener("click", () => this.copy(null, { cut: true }));
    this.$("copy").addEventListener("click", () => this.copy());
    this.$("paste").addEventListener("click", () => this.paste());
    this.$("duplicate").addEventListener("click", () => this.duplicate());
    for (const how of ALIGNMENTS)
      this.$(`align-${how}`).addEventListener("click", () => this.arrange((boxes) => aligned(boxes, how)));
    this.$("distribute-x").addEventListener("click", () => this.arrange((boxes) => distributed(boxes, "x")));
    this.$("distribute-y").addEventListener("click", () => this.arrange((boxes) => distributed(boxes, "y")));
    for (const how of ["front", "up", "down", "back"]) this.$(`order-${how}`).addEventListener("click", () => this.restack(how));
    this.$("grid-show").addEventListener("change", (e) => {
      this.grid.show = e.target.checked;
      saveGrid(this.grid);
      this.showGrid();
    });
    this.$("snap").addEventListener("change", (e) => {
      this.grid.snap = e.target.checked;
      saveGrid(this.grid);
    });
    this.$("grid-step").addEventListener("change", () => this.setGridStep());
    this.$("grid-step").addEventListener("keydown", (e) => e.key === "Enter" && this.setGridStep());
    this.$("keys").addEventListener("click", () => this.$("keys-dialog").showModal());
    document.addEventListener("keydown", (e) => this.shortcut(e));
    // The clipboard keys come as the browser's own copy, cut and paste, which carry the
    // system clipboard even where the page may not read it otherwise.
    document.addEventListener("copy", (e) => this.clipboardKey(e, () => this.copy(e)));
    document.addEventListener("cut", (e) => this.clipboardKey(e, () => this.copy(e, { cut: true })));
    document.addEventListener("paste", (e) => this.clipboardKey(e, () => this.paste(e)));
    window.addEventListener("beforeunload", (e) => {
      if (!this.design.dirty) return;
      e.preventDefault();
      e.returnValue = "";
    });
  }

  shortcut(e) {
    if (e.key === "?" && !e.ctrlKey && !e.metaKey && !e.altKey && !typing(e.target) && !this.$("keys-dialog").open) {
      e.preventDefault();
      this.$("keys-dialog").showModal();
      return;
    }
    // Where a bracket needs AltGr (a German keyboard's AltGr+8 and 9), the browser may report
    // Alt with it; for the order keys that is still Ctrl and a bracket.
    if (!(e.ctrlKey || e.metaKey) || (e.altKey && !"[]{}".includes(e.key))) return;
    const key = e.key.toLowerCase();
    if (key === "s") {
      e.preventDefault();
      this.save();
      return;
    }
    // In a text input the browser's own undo of what was typed comes first.
    if (typing(e.target)) return;
    if (key === "z" && !e.shiftKey) {
      e.preventDefault();
      this.design.undo();
    } else if (key === "y" || (key === "z" && e.shiftKey)) {
      e.preventDefault();
      this.design.redo();
    } else if (key === "a" && !e.shiftKey) {
      e.preventDefault();
      this.selectAll();
    } else if (key === "d" && !e.shiftKey) {
      e.preventDefault();
      this.duplicate();
    } else if (e.code === "BracketRight" || e.code === "BracketLeft" || "[]{}".includes(e.key)) {
      // Ctrl+] one up, Ctrl+[ one down; with Shift to the front and to the back.
      e.preventDefault();
      const up = e.code === "BracketRight" || "]}".includes(e.key);
      this.restack(e.shiftKey ? (up ? "front" : "back") : up ? "up" : "down");
    }
  }

  // Copy, cut and paste of label content, unless text is being typed or was marked on the page
  // to be copied.
  clipboardKey(e, act) {
    if (typing(e.target) || typing(document.activeElement)) return;
    const marked = document.getSelection();
    if (e.type !== "paste" && marked && !marked.isCollapsed && String(marked).trim()) return;
    if (e.type !== "paste" && !this.placedSelection().length) return;
    e.preventDefault();
    act();
  }

  say(message, isError = false) {
    const el = this.$("outcome");
    note(el, message);
    el.classList.toggle("error", isError);
    el.setAttribute("role", isError ? "alert" : "status");
  }

  async save() {
    const button = this.$("save");
    if (button.disabled) return;
    button.disabled = true;
    this.say(this.texts.saving);
    // The server takes the design's name and description from the first entry's form. A new
    // design without one is stored under a name proposed from its content, which the person is
    // then asked to confirm or change.
    const label = this.design.label();
    const naming = !this.stored && !String(label.form.name || "").trim();
    if (naming) this.design.setName(this.proposedName());
    const text = this.design.text();
    try {
      const id = await server.saveDesign(text, { id: this.id, parent: this.parent, isPublic: this.isPublic });
      if (!id) throw new Error(this.texts.failed.replace("%s", "—"));
      this.design.markSaved(text);
      this.stored = true;
      keepSize(this.design.label().form);
      // A copy of someone else's design, or a new design's first save: from now on the
      // address names the stored design, so that a reload opens it again.
      if (id !== this.id || new URLSearchParams(location.search).get("id") !== id) this.adopt(id);
      // Work in progress is stored as it stands; the person learns that it cannot print yet.
      const fault = await this.faultOf(text);
      if (fault) this.say(this.texts.savedCannotPrint, true);
      else this.say(naming ? this.texts.savedAs.replace("%s", label.form.name) : this.texts.saved);
      if (naming) this.askName();
    } catch (error) {
      this.say(this.texts.saveFailed + " " + error.message, true);
    } finally {
      button.disabled = false;
      this.showState();
    }
  }

  // The first line of the first text on the label, or "Untitled" in the page's language.
  proposedName() {
    for (const entry of this.design.entries.slice(1)) {
      const line = (this.printedText(entry)?.value || "").split("\n")[0].trim();
      if (line) return line.slice(0, 60);
    }
    return this.texts.unnamed;
  }

  // Asks beside the heading for the name of a design just saved under a proposed one. A name
  // given is saved at once; Escape or leaving the question keeps the proposal.
  askName() {
    const dialog = this.$("name-dialog");
    const input = this.$("name-dialog-input");
    const label = this.design.label();
    input.value = label.form.name || "";
    dialog.returnValue = "";
    dialog.show();
    input.focus();
    input.select();
    const keep = () => dialog.open && dialog.close("keep");
    const escape = (e) => e.key === "Escape" && (e.preventDefault(), keep());
    const left = (e) => !dialog.contains(e.relatedTarget) && keep();
    dialog.addEventListener("keydown", escape);
    dialog.addEventListener("focusout", left);
    dialog.addEventListener("close", () => {
      dialog.removeEventListener("keydown", escape);
      dialog.removeEventListener("focusout", left);
      const name = input.value.trim();
      if (dialog.returnValue !== "name" || !name || name === label.form.name) return;
      this.design.setName(name);
      this.save();
    }, { once: true });
  }

  // The editor goes on with the design stored under `id`, and the address says so.
  adopt(id) {
    this.id = id;
    this.root.dataset.id = id;
    this.lists = null;
    const fragment = this.continueUrl ?
      "#" + encodeURIComponent(JSON.stringify({ designId: id, continueUrl: this.continueUrl })) : "";
    history.replaceState(history.state, "", "/design?" + new URLSearchParams({ id }) + fragment);
  }

  async tryOut() {
    const text = this.design.text();
    // Opened at once, so that the browser takes it for the person's own click.
    const tab = window.open("", "_blank");
    try {
      const url = this.preview.text === text && this.preview.url ? this.preview.url : await server.tryDesign(text);
      if (tab) tab.location.href = url;
      else location.assign(url);
      this.say(this.texts.triedOut);
    } catch (error) {
      tab?.close();
      this.say(this.texts.tryFailed + " " + error.message, true);
    }
  }

  print() {
    if (!this.stored || this.design.dirty) {
      this.say(this.texts.saveBeforePrint, true);
      return;
    }
    if (this.preview.fault && this.preview.text === this.design.text()) {
      this.say(this.texts.cannotPrint, true);
      return;
    }
    window.open("/print2.html#" + encodeURIComponent(this.id), "_blank");
  }

  close() {
    if (this.continueUrl === "**close**") {
      window.close();
      // A tab the person opened is not the page's to close: go to the designs instead.
      setTimeout(() => location.assign("/designlist"), 300);
      return;
    }
    location.assign(safeContinueUrl(this.continueUrl) || "/designlist");
  }
}

function typing(target) {
  return Boolean(target && target.matches && target.matches(TYPING));
}
