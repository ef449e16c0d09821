// The editor of a data reference ("dataField") and of a resource reference ("ResourceField"):
// a fixed value or a value from the data, its sample, the production form's input, a
// per-language text mapping (for a resource: a mapping from data values to resources with a
// default entry) and a data script. Every edit stores the whole reference, with all its keys in
// their usual order and any further member it held.

import { checkValue } from "./panel_checks.js";
import { resourcePicker } from "./panel_choices.js";
import { caption, element, fieldRow, fill, helpLink, newId, say, texts } from "./panel_common.js";

const KEYS = ["value", "type", "prompt", "xPath", "sample", "fieldType", "min", "max", "textmapping",
  "dataScript", "dataMapping", "dataScriptSelect"];
const RESOURCE_KEYS = ["mapping", "mappingValue"];
const FIELD_TYPES = ["TEXT", "NUMBER", "DATE", "HIDDEN", "READONLY"];
const SCRIPT_HELP = "/tip8.html";

// The stored reference with every key in place: the stored members win, the rest start empty.
export function normalise(stored, node, resource = node.type === "ResourceField") {
  const from = stored && typeof stored === "object" && !Array.isArray(stored) ? stored : {};
  const initial = {
    value: typeof node.value === "string" ? node.value : "", type: "static", prompt: "", xPath: "",
    sample: "", fieldType: "TEXT", min: "", max: "", textmapping: {}, dataScript: "",
    dataMapping: "NO", dataScriptSelect: "NO", mapping: {}, mappingValue: "",
  };
  const out = {};
  for (const key of resource ? [...KEYS, ...RESOURCE_KEYS] : KEYS)
    out[key] = key in from ? from[key] : initial[key];
  for (const [key, value] of Object.entries(from)) if (!(key in out)) out[key] = value;
  return out;
}

const text = (v) => (v === undefined || v === null ? "" : String(v));
const isObject = (v) => v && typeof v === "object" && !Array.isArray(v);
const filled = (v) => (isObject(v) ? Object.keys(v).length > 0 : text(v) !== "");

// What every part of one reference's editor shares: the panel, the form node, the stored
// reference and the readers that put it into the controls.
function referenceEditor(panel, node) {
  const resource = node.type === "ResourceField";
  const current = () => normalise(panel.value(node.name), node, resource);
  const update = (changes) => panel.write(node.name, { ...current(), ...changes });
  const ed = { panel, node, resource, kind: node.fileSelect, multi: /\bmulti\b/.test(node.class || ""),
    current, update, readers: [] };

  // A plain input of one key of the reference.
  ed.keyInput = (key, label, { area = false, hint = "", list = null } = {}) => {
    const control = area
      ? element("textarea", { rows: 4 })
      : element("input", { type: "text", autocomplete: "off" });
    if (list) control.setAttribute("list", list.id);
    control.addEventListener("input", () => update({ [key]: control.value }));
    ed.readers.push((ref) => {
      if (control.value !== text(ref[key])) control.value = text(ref[key]);
    });
    const described = { name: `${node.name}.${key}`, caption: label, title: hint };
    const row = fieldRow(described, control, list ? [list] : []);
    return { row, control };
  };

  // A resource of the form's kind for one key, picked, uploaded or (for a graphic) addressed.
  ed.resourceInput = (key, label) => {
    const picker = resourcePicker(panel, ed.kind, { name: label, onPick: (id) => update({ [key]: id }) });
    const row = fieldRow({ name: `${node.name}.${key}`, caption: label }, picker.select, picker.extras);
    picker.useMessages(row.querySelector(".panel-error"));
    ed.readers.push((ref) => picker.set(ref[key]));
    const rows = [row];
    if (ed.kind === "Graphic") {
      const address = ed.keyInput(key, texts().address, { hint: texts().addressHint });
      address.control.type = "url";
      rows.push(address.row);
    }
    return rows;
  };
  return ed;
}

export function dataReference(panel, node) {
  const ed = referenceEditor(panel, node);
  // A new command shows the value its form starts with; store it, so that it also prints.
  const stored = () => isObject(panel.entry.form) && node.name in panel.entry.form;
  if (!stored() && text(node.value)) queueMicrotask(() => stored() || ed.update({}));

  const box = element("fieldset", { class: "panel-data" });
  box.dataset.field = node.name;
  box.append(referenceLegend(node));
  if (node.title) box.append(element("p", { class: "panel-hint" }, String(node.title)));

  const source = sourceChoice(ed);
  const fixed = fixedPart(ed);
  const dynamic = dataPart(ed);
  box.append(source.element, fixed.element, dynamic.element);
  const mapping = mappingPart(ed);
  const script = scriptPart(ed);
  box.append(...mapping.elements, ...script.elements);
  const recheck = valueCheck(ed, { static: fixed.checked, dynamic: dynamic.checked });

  // Puts the stored reference into every control; `all` also the inputs being typed into.
  const show = (ref, all = true) => {
    source.show(ref);
    fixed.element.hidden = ref.type === "dynamic";
    dynamic.element.hidden = ref.type !== "dynamic";
    mapping.show(ref, all);
    script.show(ref);
    if (all) {
      for (const reader of ed.readers) reader(ref);
      dynamic.showSamples();
    }
    recheck();
  };
  panel.watch(node.name, () => show(ed.current(), false));
  panel.onRefresh(() => show(ed.current()));
  return box;
}

function referenceLegend(node) {
  const legend = element("legend", {}, caption(node));
  const help = helpLink(node);
  if (help) legend.append(" ", help);
  return legend;
}

// Fixed value or from the data. Choosing the data leaves no value behind that the person did
// not give: the form's starting value would print for every record that lacks one.
function sourceChoice(ed) {
  const { node } = ed;
  const choice = element("div", { class: "panel-kind", role: "radiogroup" });
  choice.setAttribute("aria-label", fill(texts().valueSource, caption(node)));
  const group = newId(`${node.name}-type`);
  const radios = {};
  for (const [type, label] of [["static", texts().fixedValue], ["dynamic", texts().fromData]]) {
    const id = newId(`${node.name}-${type}`);
    const radio = element("input", { type: "radio", name: group, value: type, id });
    radio.addEventListener("change", () => {
      if (!radio.checked) return;
      const startValue = text(node.value) !== "" && ed.current().value === text(node.value);
      ed.update(type === "dynamic" && startValue ? { type, value: "" } : { type });
    });
    radios[type] = radio;
    const labelled = element("label", { for: radio.id }, label);
    choice.append(element("span", { class: "panel-radio" }, radio, labelled));
  }
  return {
    element: choice,
    show(ref) {
      radios.static.checked = ref.type !== "dynamic";
      radios.dynamic.checked = ref.type === "dynamic";
    },
  };
}

// Fixed: the value itself. `checked` is the input whose text the barcode check reads.
function fixedPart(ed) {
  const part = element("div", { class: "panel-part" });
  if (ed.resource) {
    part.append(...ed.resourceInput("value", texts().fixedResource));
    return { element: part, checked: null };
  }
  const value = ed.keyInput("value", texts().fixedText, { area: ed.multi });
  part.append(value.row);
  return { element: part, checked: value };
}

// From the data: the path, its sample, the placeholder, and the production form's input.
function dataPart(ed) {
  const part = element("div", { class: "panel-part" });
  const paths = element("datalist", { id: newId("paths") });
  const samples = element("datalist", { id: newId("samples") });
  const path = ed.keyInput("xPath", texts().dataPath, { list: paths, hint: texts().dataPathHint });
  const sample = ed.keyInput("sample", texts().sample, { list: samples, hint: texts().sampleHint });
  part.append(path.row, sample.row);
  if (ed.resource) part.append(...ed.resourceInput("value", texts().fallbackResource));
  else {
    const hint = texts().placeholderHint;
    part.append(ed.keyInput("value", texts().placeholder, { area: ed.multi, hint }).row);
  }
  part.append(productionInput(ed));
  const offers = pathOffers(ed, path.control, paths, samples);
  return { element: part, checked: ed.resource ? null : sample, showSamples: offers.showSamples };
}

// What an operator's production form asks: folded away, since most designs keep the defaults.
function productionInput(ed) {
  const { node } = ed;
  const part = element("details", { class: "panel-set panel-input" });
  part.append(element("summary", {}, texts().productionInput));
  part.append(ed.keyInput("prompt", texts().prompt).row);
  const type = element("select");
  type.addEventListener("change", () => ed.update({ fieldType: type.value }));
  ed.readers.push((ref) => {
    const known = FIELD_TYPES.map((t) => [t, texts()[`fieldType${t}`]]);
    type.replaceChildren(...known.map(([v, l]) => element("option", { value: v }, l)));
    if (!FIELD_TYPES.includes(text(ref.fieldType)))
      type.append(element("option", { value: text(ref.fieldType) },
        text(ref.fieldType) || texts().none));
    type.value = text(ref.fieldType);
  });
  part.append(fieldRow({ name: `${node.name}.fieldType`, caption: texts().fieldType }, type));
  const limits = element("div", { class: "panel-pair" });
  limits.append(ed.keyInput("min", texts().min, { hint: texts().limitHint }).row,
    ed.keyInput("max", texts().max).row);
  part.append(limits);
  return part;
}

// The data file's paths, each with its first sample, and the samples of the chosen path. The
// samples are offered, never filled in: a sample prints for every record that lacks the value,
// so it is only ever what the person typed. Binding a path names the operator's input after
// the column, unless the person named it already.
function pathOffers(ed, pathInput, paths, samples) {
  let values = [];
  const showSamples = () => {
    const found = values.find(([p]) => p === pathInput.value);
    samples.replaceChildren(...((found && found[1]) || []).map((s) => element("option", { value: s })));
  };
  const loadPaths = async () => {
    const structure = await ed.panel.dataPaths();
    const found = structure && Array.isArray(structure.values) ? structure.values : [];
    const all = found.filter(([p]) => p !== "");
    // The file's own paths first, then the label and page numbers every label knows.
    values = [...all.filter(([p]) => !p.startsWith("$")), ...all.filter(([p]) => p.startsWith("$"))];
    if (!ed.panel.alive) return;
    const option = ([p, s]) => element("option", { value: p, label: (s && s[0]) || "" });
    paths.replaceChildren(...values.map(option));
    showSamples();
  };
  pathInput.addEventListener("change", () => {
    const column = columnName(pathInput.value);
    if (column && text(ed.current().prompt).trim() === "") ed.update({ prompt: column });
    showSamples();
  });
  pathInput.addEventListener("input", showSamples);
  ed.panel.onData(loadPaths);
  loadPaths();
  return { showSamples };
}

// The name of the column (the last step of a path: "items/item/@sku" is "sku").
function columnName(path) {
  const steps = text(path).split("/").map((s) => s.trim()).filter(Boolean);
  const last = steps.length ? steps[steps.length - 1] : "";
  return last.replace(/^@/, "");
}

// The per-language texts, or for a resource, the resource of each data value.
function mappingPart(ed) {
  const box = element("div", { class: "panel-part" });
  const keys = ed.resource ? ["mapping", "mappingValue"] : ["textmapping"];
  const turn = toggle(texts()[ed.resource ? "mapResources" : "mapTexts"],
    switched(ed, "dataMapping", keys, { mapping: {}, mappingValue: "", textmapping: {} }));
  const mapping = ed.resource
    ? resourceMapping(ed.panel, ed.node, ed.kind, ed.update)
    : textMapping(ed.panel, ed.update);
  box.append(mapping.element);
  return {
    elements: [turn.row, box],
    show(ref, all) {
      // What is stored prints, so it shows, even where its switch was left off.
      const mapped = ref.dataMapping === "YES" || keys.some((k) => filled(ref[k]));
      turn.set(mapped);
      box.hidden = !mapped;
      if (all) mapping.show(ref);
    },
  };
}

// The data script.
function scriptPart(ed) {
  const box = element("div", { class: "panel-part" });
  const turn = toggle(texts().useScript, switched(ed, "dataScriptSelect", ["dataScript"], { dataScript: "" }));
  const script = ed.keyInput("dataScript", texts().script, { area: true, hint: texts().scriptHint });
  script.control.classList.add("code");
  script.control.rows = 6;
  script.control.spellcheck = false;
  const scriptHelp = helpLink({ help: SCRIPT_HELP, caption: texts().script });
  const scriptLabel = script.row.querySelector("label");
  if (scriptHelp) {
    const line = element("div", { class: "panel-label" });
    scriptLabel.before(line);
    line.append(scriptLabel, scriptHelp);
  }
  box.append(script.row);
  return {
    elements: [turn.row, box],
    show(ref) {
      const scripted = ref.dataScriptSelect === "YES" || filled(ref.dataScript);
      turn.set(scripted);
      box.hidden = !scripted;
    },
  };
}

// The server applies whatever mapping and script are stored, whatever their switches say: a
// switch turned off takes its part out of the reference and keeps it here, for turning it on.
function switched(ed, flag, keys, empty) {
  const parked = {};
  return (on) => {
    const ref = ed.current();
    const changes = { [flag]: on ? "YES" : "NO" };
    for (const key of keys) {
      if (on && key in parked) changes[key] = parked[key];
      else if (!on) {
        parked[key] = ref[key];
        changes[key] = empty[key];
      }
    }
    ed.update(changes);
  };
}

// The named check of the value ("barcodeInput"), which reads the field "validateParm" names.
// `checked` holds the input of each kind of reference; the check runs on the one in use.
function valueCheck(ed, checked) {
  const { node, panel } = ed;
  const inputs = Object.entries(checked).filter(([, input]) => input);
  const recheck = () => {
    if (!node.validateMethod || !inputs.length) return;
    const ref = ed.current();
    const parameter = node.validateParm ? panel.value(node.validateParm) : undefined;
    for (const [type, input] of inputs) {
      const error = input.row.querySelector(".panel-error");
      const fault = ref.type === type
        ? checkValue(node.validateMethod, input.control.value, parameter)
        : null;
      say(error, input.control, fault);
    }
  };
  for (const [, input] of inputs) input.control.addEventListener("input", recheck);
  if (node.validateParm) panel.watch(node.validateParm, recheck);
  return recheck;
}

// A check box that turns a part of the editor on and off.
function toggle(label, onChange) {
  const box = element("input", { type: "checkbox" });
  box.addEventListener("change", () => onChange(box.checked));
  const row = fieldRow({ name: "", caption: label }, box, [], { checkbox: true });
  return { row, set: (on) => (box.checked = on) };
}

// Rows of value, language and text: the reference's "textmapping", value -> {language: text}.
function textMapping(panel, update) {
  const table = element("table", { class: "panel-table" });
  const head = headings([texts().mapValue, texts().mapLanguage, texts().mapText]);
  const body = element("tbody");
  table.append(element("thead", {}, head), body);
  const languages = element("datalist", { id: newId("languages") });
  const add = element("button", { type: "button", class: "secondary" }, texts().addRow);
  const wrap = element("div", { class: "panel-mapping" }, table, languages, add);

  const collect = () => {
    const mapping = {};
    for (const tr of body.rows) {
      const [value, language, shown] = [...tr.querySelectorAll("input")].map((i) => i.value);
      if (value === "" || language === "") continue; // an empty value is never mapped
      if (!isObject(mapping[value])) mapping[value] = {};
      mapping[value][language] = shown;
    }
    update({ textmapping: mapping });
  };
  const addRow = (value = "", language = "", shown = "") => {
    const tr = element("tr");
    const cells = [[value, texts().mapValue], [language, texts().mapLanguage],
      [shown, texts().mapText]];
    cells.forEach(([v, label], i) => {
      const input = element("input", { type: "text", value: v });
      input.setAttribute("aria-label", label);
      if (i === 1) {
        input.setAttribute("list", languages.id);
        input.size = 5;
      }
      input.addEventListener("input", collect);
      tr.append(element("td", {}, input));
    });
    const remove = element("button", { type: "button", class: "secondary panel-remove" }, "×");
    remove.setAttribute("aria-label", texts().removeRow);
    remove.addEventListener("click", () => {
      tr.remove();
      collect();
      add.focus();
    });
    tr.append(element("td", {}, remove));
    body.append(tr);
    return tr;
  };
  add.addEventListener("click", () => {
    addRow("", panel.context.lang || "").querySelector("input").focus();
  });
  return {
    element: wrap,
    show(ref) {
      body.replaceChildren();
      const seen = new Set([panel.context.lang || "en", "en", "de"]);
      if (isObject(ref.textmapping))
        for (const [value, byLanguage] of Object.entries(ref.textmapping))
          if (isObject(byLanguage))
            for (const [language, shown] of Object.entries(byLanguage)) {
              addRow(value, language, text(shown));
              seen.add(language);
            }
      languages.replaceChildren(...[...seen].map((l) => element("option", { value: l })));
    },
  };
}

// Rows of data value and resource: the reference's "mapping", with "mappingValue" as the
// entry that serves a value the mapping does not hold.
function resourceMapping(panel, node, kind, update) {
  const table = element("table", { class: "panel-table" });
  const head = headings([texts().mapValue, texts().mapResource]);
  const body = element("tbody");
  table.append(element("thead", {}, head), body);
  const add = element("button", { type: "button", class: "secondary" }, texts().addRow);
  const fallback = element("select");
  const fallbackRow = fieldRow({
    name: `${node.name}.mappingValue`, caption: texts().mappingValue,
    title: texts().mappingValueHint,
  }, fallback);
  const wrap = element("div", { class: "panel-mapping" }, table, add, fallbackRow);
  let rows = [];

  const mappingOf = () => {
    const mapping = {};
    for (const row of rows) if (row.key.value !== "") mapping[row.key.value] = row.id;
    return mapping;
  };
  const showFallback = (value) => {
    const keys = Object.keys(mappingOf());
    fallback.replaceChildren(element("option", { value: "" }, texts().none),
      ...keys.map((k) => element("option", { value: k }, k)));
    if (value && !keys.includes(value)) fallback.append(element("option", { value }, value));
    fallback.value = value || "";
  };
  const collect = () => {
    update({ mapping: mappingOf() });
    showFallback(fallback.value);
  };
  fallback.addEventListener("change", () => update({ mappingValue: fallback.value }));
  const addRow = (value = "", id = "") => {
    const tr = element("tr");
    const key = element("input", { type: "text", value });
    key.setAttribute("aria-label", texts().mapValue);
    const row = { key, id: String(id) };
    const picker = resourcePicker(panel, kind, { name: texts().mapResource, onPick: (picked) => {
      row.id = picked;
      collect();
    } });
    picker.select.setAttribute("aria-label", texts().mapResource);
    picker.set(row.id);
    key.addEventListener("input", collect);
    const remove = element("button", { type: "button", class: "secondary panel-remove" }, "×");
    remove.setAttribute("aria-label", texts().removeRow);
    remove.addEventListener("click", () => {
      rows = rows.filter((r) => r !== row);
      tr.remove();
      collect();
      add.focus();
    });
    tr.append(element("td", {}, key), element("td", {}, picker.select, ...picker.extras),
      element("td", {}, remove));
    body.append(tr);
    rows.push(row);
    return tr;
  };
  add.addEventListener("click", () => addRow().querySelector("input").focus());
  return {
    element: wrap,
    show(ref) {
      body.replaceChildren();
      rows = [];
      if (isObject(ref.mapping))
        for (const [value, id] of Object.entries(ref.mapping)) addRow(value, text(id));
      showFallback(text(ref.mappingValue));
    },
  };
}

// The heading row of a mapping table: the given columns and one for the row's buttons.
function headings(columns) {
  const row = element("tr", {}, ...columns.map((c) => element("th", { scope: "col" }, c)));
  row.append(element("th", { scope: "col" },
    element("span", { class: "visually-hidden" }, texts().actions)));
  return row;
}
