// Selections of the property panel: fixed options, stored resources to pick or upload
// ("fileSelect"), choices from the design's data file ("dynaSelect", "dynaSelect2") and the
// label's containers ("dynaSelect3").

import { element, fieldRow, fill, newId, say, texts } from "./panel_common.js";

// The kinds of resource a person may upload from the panel, with the files offered.
const UPLOADS = {
  Graphic: "image/png,image/jpeg,image/gif,image/svg+xml,.png,.jpg,.jpeg,.gif,.svg",
  Font: ".ttf,.otf,font/ttf,font/otf",
  Data: ".csv,.txt,.json,.xml,.xls,.xlsx,.ods",
};

export function choiceControl(panel, node) {
  if (node.fileSelect) return fileChoice(panel, node);
  if (node.dynaSelect === "struct") return labelPathChoice(panel, node);
  if (node.dynaSelect || node.dynaSelect2) return valueChoice(panel, node);
  if (node.dynaSelect3) return containerChoice(panel, node);
  return plainChoice(panel, node);
}

// Fills `select` with [value, label] pairs (or groups of them) and selects `value`. A stored
// value that is none of the choices stays, shown as itself, so that nothing is lost unseen.
export function setOptions(select, choices, value) {
  select.replaceChildren();
  const known = new Set();
  const add = (to, [v, label]) => {
    known.add(String(v));
    to.append(element("option", { value: v }, label === "" || label == null ? texts().none : label));
  };
  for (const choice of choices) {
    if (choice.group) {
      if (!choice.items.length) continue;
      const group = element("optgroup", { label: choice.group });
      choice.items.forEach((item) => add(group, item));
      select.append(group);
    } else add(select, choice);
  }
  const v = value === undefined || value === null ? "" : String(value);
  if (!known.has(v)) {
    const label = v === "" ? texts().none : fill(texts().notListed, v);
    select.append(element("option", { value: v }, label));
  }
  select.value = v;
}

// The form's [value, label] pairs, a label's words ahead of its symbols ("Normal\t\t⇒") in
// the page's language.
function optionPairs(options) {
  const words = texts().optionWords || {};
  const said = (label) => String(label ?? "").replace(/^[^\t]+/, (w) => words[w] ?? w);
  return options && typeof options === "object" ? Object.entries(options).map(([v, label]) => [v, said(label)]) : [];
}

function plainChoice(panel, node) {
  const select = element("select");
  select.addEventListener("change", () => panel.write(node.name, select.value));
  panel.onRefresh(() => setOptions(select, optionPairs(node.options), panel.value(node.name)));
  return fieldRow(node, select);
}

// A choice among the stored resources of `kind`, with an upload of a new one. `fixed` are
// options the form itself offers (the server's fonts); `onPick` hears each choice.
export function resourcePicker(panel, kind, { fixed = null, onPick, name = "" } = {}) {
  const select = element("select");
  let stored = [];
  let current = "";
  let error = null;
  // One entry a name: of files uploaded again under one name, the one chosen, or else the
  // first the server lists.
  const shown = () => {
    const byName = new Map();
    for (const [id, label] of stored) {
      const name = label || id;
      if (!byName.has(name) || String(id) === current) byName.set(name, [id, name]);
    }
    return [...byName.values()];
  };
  const render = () => {
    const own = shown();
    const builtIn = optionPairs(fixed);
    const choices = builtIn.length
      ? [{ group: texts().builtIn, items: builtIn }, { group: texts().uploaded, items: own }]
      : [["", ""], ...own];
    setOptions(select, choices, current);
  };
  // The read of the stored list under way, or the last one: a file chosen before the list has
  // arrived is compared with the list once it is there.
  let listed = null;
  const load = () =>
    (listed = (async () => {
      try {
        const rows = await panel.context.designs(kind);
        stored = (Array.isArray(rows) ? rows : []).filter((r) => Array.isArray(r) && r[0]);
        say(error, select, null);
      } catch (e) {
        say(error, select, { key: "listFailed", values: [e.message || ""] });
      }
      if (panel.alive) render();
    })());
  select.addEventListener("change", () => {
    current = select.value;
    onPick(current);
  });
  const extras = [];
  if (UPLOADS[kind]) {
    const file = element("input", { type: "file", accept: UPLOADS[kind], hidden: true, tabindex: -1 });
    file.setAttribute("aria-hidden", "true");
    const button = element("button", { type: "button", class: "secondary panel-upload" },
      texts().upload);
    button.setAttribute("aria-label", fill(texts().uploadFor, name));
    button.addEventListener("click", () => file.click());
    const question = sameNameQuestion();
    const send = async (chosen, replacing) => {
      button.disabled = true;
      say(error, select, { key: "uploading", values: [chosen.name] });
      try {
        const id = await panel.context.upload(chosen, kind, replacing);
        await load();
        current = String(id);
        render();
        say(error, select, { key: replacing ? "replaced" : "uploaded", values: [chosen.name] });
        error?.classList.add("panel-done");
        onPick(current);
      } catch (e) {
        say(error, select, { key: "uploadFailed", values: [e.message || ""] });
      } finally {
        button.disabled = false;
      }
    };
    // Files chosen one after the other are taken in turn: a file chosen again while the first
    // is still being compared or stored is compared with the list that includes the first.
    let picking = Promise.resolve();
    const pick = async (chosen) => {
      // A data file of a name stored already is offered as it is, or replaced by the new one,
      // rather than stored again beside it.
      await listed;
      const same = kind === "Data" && shown().find(([, label]) => label === chosen.name);
      if (!same) return send(chosen, null);
      const answer = await question.ask(chosen.name);
      button.focus();
      if (answer === "use") {
        current = String(same[0]);
        render();
        say(error, select, { key: "chosenStored", values: [chosen.name] });
        error?.classList.add("panel-done");
        onPick(current);
      } else if (answer === "replace") await send(chosen, String(same[0]));
    };
    file.addEventListener("change", () => {
      const chosen = file.files && file.files[0];
      file.value = "";
      if (!chosen) return;
      picking = picking.catch(() => {}).then(() => pick(chosen));
    });
    extras.push(button, file, question.element);
  }
  load();
  return {
    select,
    extras,
    useMessages(place) {
      error = place;
    },
    set(value) {
      current = value === undefined || value === null ? "" : String(value);
      render();
    },
  };
}

// The question what to do with a file whose name a stored one has: ask(name) shows it and
// gives "use", "replace" or "" (cancelled, also by Escape).
function sameNameQuestion() {
  const element_ = element("div", { class: "panel-question", role: "group", hidden: true });
  const words = element("p");
  const use = element("button", { type: "button", value: "use" }, texts().useStored);
  const replace = element("button", { type: "button", value: "replace", class: "secondary" }, texts().replaceStored);
  const cancel = element("button", { type: "button", value: "", class: "secondary" }, texts().cancel);
  element_.append(words, use, replace, cancel);
  words.id = newId("same-name");
  element_.setAttribute("aria-labelledby", words.id);
  let answered = null;
  for (const b of [use, replace, cancel]) b.addEventListener("click", () => answered?.(b.value));
  element_.addEventListener("keydown", (e) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    answered?.("");
  });
  return {
    element: element_,
    ask(name) {
      words.textContent = fill(texts().sameFile, name);
      element_.hidden = false;
      use.focus();
      return new Promise((resolve) => {
        answered = (value) => {
          answered = null;
          element_.hidden = true;
          resolve(value);
        };
      });
    },
  };
}

function fileChoice(panel, node) {
  const picker = resourcePicker(panel, node.fileSelect, {
    fixed: node.options,
    name: node.caption || node.name,
    onPick: (id) => {
      panel.write(node.name, id);
      if (node.fileSelect === "Data") dataFileChosen(panel, node);
    },
  });
  const row = fieldRow(node, picker.select, picker.extras);
  picker.useMessages(row.querySelector(".panel-error"));
  panel.onRefresh(() => picker.set(panel.value(node.name)));
  return row;
}

// A new data file: the form's hidden "NAME_format" learns its format, and the choices that
// come from the file are offered anew.
async function dataFileChosen(panel, node) {
  panel.forgetData();
  const structure = await panel.dataPaths();
  if (!panel.alive) return;
  const formatName = `${node.name}_format`;
  if (panel.nodes.has(formatName)) {
    panel.write(formatName, (structure && structure.formatName) || "", { quiet: true });
    panel.context.changed(panel.entry, node.name);
  }
  panel.dataArrived(structure);
}

// The label path: one of the candidates the data file offers, or, where the form allows it
// ("open"), any path typed.
function labelPathChoice(panel, node) {
  const open = Boolean(node.open);
  const control = open ? element("input", { type: "text", autocomplete: "off" }) : element("select");
  const list = element("datalist", { id: newId("paths") });
  if (open) control.setAttribute("list", list.id);
  let candidates = [];
  const show = () => {
    const value = panel.value(node.name);
    const pairs = candidates.map((p) => [p === "" ? "/" : p, p === "" ? "/" : p]);
    if (open) {
      list.replaceChildren(...pairs.map(([v]) => element("option", { value: v })));
      if (control.value !== String(value ?? "")) control.value = String(value ?? "");
    } else setOptions(control, pairs, value);
  };
  const reload = async () => {
    const structure = await panel.dataPaths();
    candidates = structure && Array.isArray(structure.struct) ? structure.struct : [];
    if (panel.alive) show();
  };
  control.addEventListener(open ? "input" : "change", () => panel.write(node.name, control.value));
  panel.onData(reload);
  panel.onRefresh(show);
  reload();
  return fieldRow(node, control, [list]);
}

// A data path of the data file ("dynaSelect") or a sample of the path chosen in the field that
// "link" names ("dynaSelect2").
function valueChoice(panel, node) {
  const select = element("select");
  let values = [];
  const show = () => {
    let pairs;
    if (node.dynaSelect2 && node.link) {
      const path = panel.value(node.link);
      const found = values.find(([p]) => p === path);
      pairs = [["", ""], ...((found && found[1]) || []).map((s) => [s, s])];
    } else {
      pairs = [["", ""], ...values.filter(([p]) => p !== "").map(([p]) => [p, p])];
    }
    setOptions(select, pairs, panel.value(node.name));
  };
  const reload = async () => {
    const structure = await panel.dataPaths();
    values = structure && Array.isArray(structure.values) ? structure.values : [];
    if (panel.alive) show();
  };
  select.addEventListener("change", () => panel.write(node.name, select.value));
  if (node.link) panel.watch(node.link, show);
  panel.onData(reload);
  panel.onRefresh(show);
  reload();
  return fieldRow(node, select);
}

// The container a command belongs to: one of the label's containers, by its identity. A
// container is never offered to itself.
function containerChoice(panel, node) {
  const select = element("select");
  let shown = "";
  const show = () => {
    const own = panel.entry.form && panel.entry.form.guid;
    const containers = (panel.context.containers() || []).filter((c) => c && c.guid && c.guid !== own);
    const pairs = [["", ""], ...containers.map((c) => [c.guid, c.name || c.guid])];
    const value = panel.value(node.name);
    // Refilled only when something changed: an option being picked must stay in place.
    const now = JSON.stringify([pairs, value]);
    if (now === shown) return;
    shown = now;
    setOptions(select, pairs, value);
  };
  select.addEventListener("focus", show);
  select.addEventListener("change", () => panel.write(node.name, select.value));
  panel.onRefresh(show);
  return fieldRow(node, select);
}
