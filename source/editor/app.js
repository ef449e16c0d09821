// The label designer: loads the design and the command kinds, and wires the palette, the
// label, the command list and the property panel to one Design, so that every edit, undo and
// redo shows on all of them and in the server's own picture of the label.
import { LabelCanvas } from "./canvas.js";
import { readFragment, safeContinueUrl } from "./fragment.js";
import { CommandList } from "./list.js";
import { Design, alwaysStored, formDefaults, formField, labelGeometry, setting } from "./model.js";
import { buildPalette } from "./palette.js";
import { RecordStepper } from "./records.js";
import * as server from "./server.js";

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
    this.selected = 0;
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
    this.canvas = new LabelCanvas(this.$("stage"), this.design, this.texts, {
      select: (index, options) => this.select(index, options),
      changed: (index) => this.boxMoved(index),
      committed: (key) => this.design.commit(key),
      remove: (index) => this.remove(index),
    });
    this.list = new CommandList(this.$("commands"), this.texts, {
      select: (index) => this.select(index),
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
    } catch (error) {
      this.buildPanelFor = null;
      this.panelError = error;
    }
  }

  // ---- what follows an edit ----

  changed(why) {
    if (why === "history") {
      this.canvas.setDesign(this.design);
      if (this.selected >= this.design.entries.length) this.selected = 0;
      this.buildPanel();
    } else if (this.panel && !this.panelEditing) {
      // The panel shows what it edited itself; a drag or a key on the label it reads anew.
      this.panel.refresh?.();
    }
    this.showGeometry();
    this.canvas.render(this.selected);
    this.renderList();
    this.showState();
    this.schedulePreview();
  }

  // A box is being dragged: its place shows at once, the picture once the pointer rests, the
  // rest when the drag ends.
  boxMoved(index) {
    if (index === this.selected) this.showReadout();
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
    document.title = `${name} · ${this.texts.pageTitle}`;
    const size = (v) => this.canvas.length(v);
    this.$("label-size").textContent =
      `${size(geometry.width)} × ${size(geometry.height)} ${geometry.unit}`;
  }

  showState() {
    this.$("undo").disabled = !this.design.canUndo;
    this.$("redo").disabled = !this.design.canRedo;
    const state = this.$("save-state");
    state.textContent = this.design.dirty ? this.texts.unsaved : this.stored ? this.texts.allSaved : this.texts.notYetSaved;
    state.classList.toggle("unsaved", this.design.dirty);
    this.showReadout();
  }

  showReadout() {
    const entry = this.design.entries[this.selected];
    const el = this.$("readout");
    if (this.selected > 0 && entry && entry.position) {
      const box = this.canvas.layer.querySelector(`[data-index="${this.selected}"]`);
      el.textContent = box ? box.getAttribute("aria-label") : "";
    } else {
      el.textContent = "";
    }
  }

  name(entry, index) {
    return this.canvas.name(entry, index);
  }

  renderList() {
    this.list.render(this.design, this.selected, (entry, index) => this.name(entry, index));
    this.$("label-empty").hidden = this.design.entries.length > 1;
  }

  // ---- selection and editing ----

  select(index, { keepFocus = false } = {}) {
    const changed = index !== this.selected || !this.panel;
    this.selected = index;
    this.canvas.render(index);
    this.renderList();
    if (changed) this.buildPanel();
    this.showReadout();
    if (!keepFocus && index > 0 && document.activeElement === document.body)
      this.canvas.layer.querySelector(`[data-index="${index}"]`)?.focus();
  }

  add(kind) {
    const count = this.design.entries.filter((e) => e.type === kind).length + 1;
    const name = `${this.texts.kinds[kind] || kind} ${count}`.slice(0, 20);
    const before = this.design.undoStack.length;
    const index = this.design.add(kind, name);
    this.select(index);
    // The panel stores the values a new command starts with right after it is shown.
    queueMicrotask(() => this.design.join(before));
    this.canvas.layer.querySelector(`[data-index="${index}"]`)?.focus();
    this.say(this.texts.added.replace("%s", name));
  }

  remove(index) {
    if (index < 1) return;
    const name = this.name(this.design.entries[index], index);
    const wasSelected = this.selected === index;
    if (wasSelected) {
      this.selected = 0;
      this.panel?.destroy?.();
      this.panel = null;
    } else if (this.selected > index) {
      this.selected -= 1;
    }
    const onLabel = this.canvas.layer.contains(document.activeElement);
    this.design.remove(index);
    if (wasSelected) this.buildPanel();
    // Deleted with the keyboard on the label: its box is gone, or now stands for the next
    // command, which is not the one selected. The person goes on from the selected row of the
    // list, neither from the top of the page nor on a box the panel does not show.
    if (onLabel)
      this.$("commands").querySelector(`[data-action="select"][data-index="${this.selected}"]`)?.focus();
    this.say(this.texts.removed.replace("%s", name));
  }

  move(index, delta) {
    const to = index + delta;
    if (to < 1 || to >= this.design.entries.length) return;
    if (this.selected === index) this.selected = to;
    else if (this.selected === to) this.selected = index;
    this.list.lastMoveTo = to;
    this.design.move(index, delta);
  }

  buildPanel() {
    this.panel?.destroy?.();
    this.panel = null;
    const host = this.$("properties");
    host.replaceChildren();
    // Another command's panel starts at its top; the same one, rebuilt by an undo, stays put.
    if (this.panelOf !== this.selected) host.scrollTop = 0;
    this.panelOf = this.selected;
    const entry = this.design.entries[this.selected];
    const heading = this.$("properties-title");
    heading.textContent = this.selected === 0 ? this.texts.labelSettings :
      this.texts.propertiesOf.replace("%s", this.name(entry, this.selected));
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
        this.panelEditing = true;
        try {
          this.design.commit(`${index}:${field}`);
        } finally {
          this.panelEditing = false;
        }
      },
      designs: async (kind) => {
        this.lists ||= server.designLists(this.id).catch((error) => {
          this.lists = null;
          throw error;
        });
        const lists = await this.lists;
        return (lists && lists[kind]) || [];
      },
      upload: async (file, kind) => {
        const id = await server.upload(file, kind);
        this.lists = null;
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
    state.textContent = this.texts.drawing;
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
    state.textContent = this.texts.drawing;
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
          state.textContent = this.texts.pictureReady;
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
    state.textContent = this.texts.pictureFailed + " " + message;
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
    state.textContent = this.texts.cannotPrint;
    state.classList.add("error");
    const reason = this.$("label-fault-reason");
    const show = this.$("label-fault-show");
    if (index >= 0) {
      const name = this.name(this.design.entries[index], index);
      reason.textContent = this.texts.faultIn.replace("%s", name) + " " + this.settingWords(index, fault.error);
      show.textContent = this.texts.showItem.replace("%s", name);
      show.onclick = () => {
        this.select(index);
        this.canvas.layer.querySelector(`[data-index="${index}"]`)?.focus();
      };
      show.hidden = false;
    } else {
      reason.textContent = String(fault.error || "");
      show.hidden = true;
    }
  }

  // A reason that starts with the name of a setting ("align: no alignment …") starts with the
  // setting's caption instead, as the panel shows it in the page's language.
  settingWords(index, reason) {
    const text = String(reason || "");
    const match = /^([A-Za-z_$][\w$]*): (.*)$/s.exec(text);
    const command = this.commands.get(this.design.entries[index].type);
    const node = match && command && formField(command.form, match[1]);
    const caption = node && String(node.caption ?? node.fieldCaption ?? "").trim();
    return caption ? `${caption} (${match[1]}): ${match[2]}` : text;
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
    document.addEventListener("keydown", (e) => this.shortcut(e));
    window.addEventListener("beforeunload", (e) => {
      if (!this.design.dirty) return;
      e.preventDefault();
      e.returnValue = "";
    });
  }

  shortcut(e) {
    if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
    const key = e.key.toLowerCase();
    if (key === "s") {
      e.preventDefault();
      this.save();
      return;
    }
    // In a text input the browser's own undo of what was typed comes first.
    const t = e.target;
    if (t.matches && t.matches("input:not([type=checkbox]):not([type=radio]), textarea, [contenteditable]")) return;
    if (key === "z" && !e.shiftKey) {
      e.preventDefault();
      this.design.undo();
    } else if (key === "y" || (key === "z" && e.shiftKey)) {
      e.preventDefault();
      this.design.redo();
    }
  }

  say(message, isError = false) {
    const el = this.$("outcome");
    el.textContent = message;
    el.classList.toggle("error", isError);
    el.setAttribute("role", isError ? "alert" : "status");
  }

  async save() {
    const button = this.$("save");
    if (button.disabled) return;
    button.disabled = true;
    this.say(this.texts.saving);
    // The server takes the design's name and description from the first entry's form.
    this.design.label();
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
      else this.say(this.texts.saved);
    } catch (error) {
      this.say(this.texts.saveFailed + " " + error.message, true);
    } finally {
      button.disabled = false;
      this.showState();
    }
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
