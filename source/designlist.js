// The design list page: browses the user's folders, acts on one resource at a time and says
// the outcome beside the action, and follows the open folder's channel so that changes made
// in another tab or by another program appear without a reload.
import { LiveList } from "./live_list.js";
import { fill, say } from "./page_text.js";

const root = document.getElementById("designs");
const text = root.dataset;
const forUser = text.forUser || "";
// True while an Admin works on another user's list.
const otherUser = text.otherUser === "1";
const body = document.querySelector("#list tbody");
const empty = document.getElementById("empty");
const live = document.getElementById("live");
const pathList = document.getElementById("path");

// The open folder and the folders above it, top first: [{id, name}].
let path = [];
// The user's folders to move a resource to, or null while they could not be read.
let folders = [];

const kindName = (type) => text["kind" + type] || type;
const currentFolder = () => (path.length ? path[path.length - 1].id : "");

async function send(url, form) {
  const params = new URLSearchParams(form);
  if (forUser) params.set("forUser", forUser);
  let answer;
  try {
    answer = await fetch(url, { method: "POST", body: params, credentials: "same-origin" });
  } catch {
    throw new Error(text.unreachable);
  }
  if (!answer.ok) throw new Error(fill(text.failed, answer.status + " " + answer.statusText));
  return answer;
}

function link(label, name, href) {
  const a = document.createElement("a");
  a.className = "button secondary";
  a.href = href;
  a.textContent = label;
  const hidden = document.createElement("span");
  hidden.className = "visually-hidden";
  hidden.textContent = " " + name;
  a.append(hidden);
  return a;
}

// The spreadsheet editor opens xls and xlsx workbooks.
const isWorkbook = (item) =>
  item.type === "Data" && [".xls", ".xlsx"].includes((item.extension || "").toLowerCase());

function button(label, name, onClick, kind = "secondary") {
  const b = document.createElement("button");
  b.type = "button";
  b.className = kind;
  b.textContent = label;
  const hidden = document.createElement("span");
  hidden.className = "visually-hidden";
  hidden.textContent = " " + name;
  b.append(hidden);
  b.addEventListener("click", onClick);
  return b;
}

function openLink(item) {
  if (item.type === "Design")
    return "/jqedit.html#" + encodeURIComponent(JSON.stringify({ designId: item.id }));
  return downloadLink(item);
}

// The file keeps the ending of its kind, also under a name given without one ("Company logo").
function downloadLink(item) {
  const name = item.name || item.id;
  const ending = item.extension || "";
  const extension = name.toLowerCase().endsWith(ending.toLowerCase()) ? "" : ending;
  return "/designBlob/" + encodeURIComponent(item.id) + "?" +
    new URLSearchParams({ filename: name, extension });
}

// ---- the list ----

function showPath() {
  pathList.replaceChildren();
  const steps = [{ id: "", name: text.top }, ...path];
  steps.forEach((step, i) => {
    const li = document.createElement("li");
    if (i === steps.length - 1) {
      li.textContent = step.name;
      li.setAttribute("aria-current", "location");
    } else {
      const a = document.createElement("a");
      a.href = "#" + step.id;
      a.textContent = step.name;
      a.addEventListener("click", (e) => {
        e.preventDefault();
        enter(path.slice(0, i));
      });
      li.append(a);
    }
    pathList.append(li);
  });
}

// A label design saved without a name is stored under a stand-in; the page calls it untitled.
const shownName = (item) => (item.untitled ? text.untitled : item.name || "");

function row(item) {
  const tr = document.createElement("tr");
  tr.dataset.id = item.id;
  const name = shownName(item);
  const cells = [name, kindName(item.type), item.description || "", item.timestamp || ""];
  cells.forEach((value, i) => {
    const td = document.createElement(i === 0 ? "th" : "td");
    if (i === 0) {
      td.scope = "row";
      const a = document.createElement("a");
      a.textContent = name || "—";
      if (item.isParent || item.type === "Folder") {
        a.href = "#" + item.id;
        a.addEventListener("click", (e) => {
          e.preventDefault();
          enter([...path, { id: item.id, name }]);
        });
      } else {
        a.href = openLink(item);
      }
      td.append(a);
    } else {
      td.textContent = value;
    }
    tr.append(td);
  });
  const actions = document.createElement("td");
  actions.className = "actions";
  const outcome = document.createElement("p");
  outcome.className = "outcome";
  outcome.setAttribute("role", "status");
  actions.append(button(text.rename, name, () => rename(item, tr, outcome)));
  actions.append(button(text.move, name, () => move(item, tr, outcome)));
  if (item.type !== "Folder" && item.type !== "Design")
    actions.append(link(text.download, name, downloadLink(item)));
  if (isWorkbook(item))
    actions.append(link(text.editSheet, name, "/xlsedit?" + new URLSearchParams({ id: item.id })));
  if (["Graphic", "Font", "Data"].includes(item.type))
    actions.append(button(text.replace, name, () => startReplace(item)));
  // Administrators bind a design to a production device; the page says which device.
  if (item.type === "Design" && text.bindDevice)
    actions.append(link(text.bindDevice, name, "/deviceAdmin?" + new URLSearchParams({ design: item.id })));
  if (item.type === "Design" || item.type === "Folder")
    actions.append(link(text.export, name, "/package?" + new URLSearchParams({ id: item.id })));
  // An import is the signed-in user's own: the designs become theirs.
  if (item.type === "Package" && !otherUser)
    actions.append(button(text.import, name, () => importPackage(item, outcome)));
  actions.append(button(text.delete, name, () => remove(item, outcome), "danger"));
  actions.append(outcome);
  tr.append(actions);
  return tr;
}

// The open folder's list follows the folder's channel. A change there may also have made,
// renamed or removed a folder to move to, so the folders are read again with the list.
let shownList = ""; // the folder and the rows that the table shows, as read
const list = new LiveList({
  status: live,
  text,
  read: async (current) => {
    loadFolders();
    const folder = currentFolder();
    const params = new URLSearchParams({ parent: folder });
    if (forUser) params.set("forUser", forUser);
    let read;
    try {
      const answer = await fetch("/designlistjson2?" + params, { credentials: "same-origin" });
      if (!answer.ok) throw new Error(answer.status);
      read = await answer.json();
    } catch (error) {
      if (!current()) throw error;
      // The rows shown are not known to be this folder's, nor is it known to be empty.
      if (body.dataset.folder !== folder) {
        body.replaceChildren();
        shownList = "";
      }
      empty.hidden = true;
      throw error;
    }
    // A newer read (of another folder, perhaps) shows its own answer.
    if (!current()) return null;
    // A read that finds the list as shown (the one when the channel opens, mostly) leaves the
    // rows as they are: a row being used keeps its focus and its outcome.
    const shown = JSON.stringify([folder, read.designs]);
    if (shown !== shownList) {
      body.dataset.folder = folder;
      shownList = shown;
      body.replaceChildren(...read.designs.map(row));
    }
    empty.hidden = read.designs.length > 0;
    return read.dirChannel;
  },
});
// What the page itself reads anew (after an action of the user's, or to undo an inline form)
// is shown anew; the list's own reads on its channel keep rows that have not changed.
const load = () => {
  shownList = "";
  return list.load();
};

// Reads of the folders may overlap as the list's do: the newest read started is the one kept,
// and whoever waits for an older one gets the newest.
let folderReads = 0;
let latestFolders = Promise.resolve();
function loadFolders() {
  const ticket = ++folderReads;
  latestFolders = readFolders(ticket);
  return latestFolders;
}

async function readFolders(ticket) {
  // The folder list is the signed-in user's own: on another user's list it would offer folders
  // where that user's records vanish from both lists, so only the top level is offered there.
  if (otherUser) {
    folders = [];
    return;
  }
  own = null; // read anew: a folder may have come or gone
  let read;
  try {
    const map = await ownResources();
    read = (map.Folder || []).filter((r) => r.length === 4).map(([id, name]) => ({ id, name }));
  } catch {
    read = null;
  }
  if (ticket !== folderReads) return latestFolders;
  folders = read;
}

async function resources(query) {
  const answer = await fetch("/designlistjson?" + query, { credentials: "same-origin" });
  if (!answer.ok) throw new Error(answer.status);
  return answer.json();
}

// The user's own resources by kind, asked for once.
let own = null;
function ownResources() {
  own ||= resources("includeTemplates=false");
  return own;
}

// "Start from a template" is offered only where the language has templates: the list with
// them holds ids that the user's own list lacks.
async function offerTemplates() {
  const link = document.getElementById("from-template");
  const ids = (map) => Object.values(map).flat().map((r) => r[0]).filter(Boolean);
  try {
    const [all, mine] = await Promise.all([resources("rootOnly=true"), ownResources()]);
    const known = new Set(ids(mine));
    link.hidden = !ids(all).some((id) => !known.has(id));
  } catch {
    link.hidden = true;
  }
}

function enter(newPath) {
  path = newPath;
  history.replaceState({ path }, "", path.length ? "#" + currentFolder() : location.pathname + location.search);
  showPath();
  load();
}

// ---- actions ----

function inlineForm(tr, fields, onSave) {
  const cell = document.createElement("td");
  cell.colSpan = 5;
  const form = document.createElement("form");
  form.className = "inline-edit";
  for (const f of fields) form.append(f);
  const outcome = document.createElement("p");
  outcome.className = "outcome";
  const save = document.createElement("button");
  save.textContent = text.save;
  const cancel = document.createElement("button");
  cancel.type = "button";
  cancel.className = "secondary";
  cancel.textContent = text.cancel;
  cancel.addEventListener("click", () => load());
  form.append(save, cancel, outcome);
  form.addEventListener("submit", async (e) => {
    e.preventDefault();
    try {
      await onSave(form, outcome);
    } catch (error) {
      say(outcome, error.message, true);
    }
  });
  cell.append(form);
  tr.replaceChildren(cell);
  form.querySelector("input, select").focus();
}

function labelled(label, input) {
  const wrap = document.createElement("div");
  wrap.className = "field";
  const l = document.createElement("label");
  input.id = "edit-" + Math.random().toString(36).slice(2);
  l.htmlFor = input.id;
  l.textContent = label;
  wrap.append(l, input);
  return wrap;
}

function rename(item, tr, outcome) {
  const name = document.createElement("input");
  name.name = "name";
  name.required = true;
  name.value = item.untitled ? "" : item.name || "";
  const description = document.createElement("input");
  description.name = "description";
  description.value = item.description || "";
  inlineForm(tr, [labelled(text.name, name), labelled(text.description, description)],
    async (form, place) => {
      if (!name.value.trim()) return say(place, text.needName, true);
      await send("/renamedesign", { id: item.id, name: name.value, description: description.value });
      await load();
      say(live, text.renamed);
    });
}

async function move(item, tr, outcome) {
  if (!folders) await loadFolders();
  // Offering only the top level would hide the folders that could not be read.
  if (!folders) return say(outcome, text.foldersFailed, true);
  const select = document.createElement("select");
  select.name = "parent";
  const top = new Option(text.top, "");
  select.append(top);
  for (const f of folders)
    if (f.id !== item.id) select.append(new Option(f.name || f.id, f.id, false, f.id === currentFolder()));
  inlineForm(tr, [labelled(text.moveTo, select)], async () => {
    await send("/movedesign", { id: item.id, parent: select.value });
    await load();
    say(live, text.moved);
  });
}

const dialog = document.getElementById("confirm-delete");
function remove(item, outcome) {
  document.getElementById("confirm-text").textContent = fill(text.confirm, shownName(item) || item.id);
  dialog.returnValue = "";
  dialog.showModal();
  dialog.addEventListener("close", async function done() {
    dialog.removeEventListener("close", done);
    if (dialog.returnValue !== "delete") return;
    try {
      await send("/deletedesign", { id: item.id });
      await load();
      say(live, text.deleted);
    } catch (error) {
      say(outcome, error.message, true);
    }
  });
}

// The import runs on the server; what it brings appears on this list's channel. A package that
// it would refuse is answered at once, with the reason.
async function importPackage(item, outcome) {
  let answer;
  try {
    answer = await fetch("/import", { method: "POST", body: new URLSearchParams({ id: item.id }),
      credentials: "same-origin" });
  } catch {
    return say(outcome, text.unreachable, true);
  }
  if (answer.ok) return say(outcome, text.importing);
  const reason = answer.status === 400 ? (await answer.text()).trim() : "";
  say(outcome, reason || fill(text.failed, answer.status + " " + answer.statusText), true);
}

// ---- new folder ----

const folderForm = document.getElementById("new-folder");
folderForm.addEventListener("submit", async (e) => {
  e.preventDefault();
  const outcome = folderForm.querySelector(".outcome");
  const name = folderForm.elements.name.value.trim();
  if (!name) return say(outcome, text.needName, true);
  try {
    await send("/createFolder", { id: crypto.randomUUID(), name, parent: currentFolder() });
    folderForm.reset();
    say(outcome, text.created);
    await load();
  } catch (error) {
    say(outcome, error.message, true);
  }
});

// ---- upload through the frame ----

const upload = document.getElementById("upload");
const uploadOutcome = upload.querySelector(".outcome");
const uploadTitle = document.getElementById("upload-title");
const designId = document.getElementById("upload-designid");
const cancelReplace = document.getElementById("upload-cancel");
// The name a chosen file gave the empty name field: another file chosen then gives its own, so
// that a file refused before does not name the next one. A name the person typed stays.
let nameFromFile = "";

function startReplace(item) {
  designId.value = item.id;
  upload.elements.kind.value = item.type;
  upload.elements.kind.disabled = true;
  upload.elements.fileName.value = item.name || "";
  nameFromFile = "";
  upload.elements.fileDescription.value = item.description || "";
  uploadTitle.textContent = fill(uploadTitle.dataset.replace, item.name || item.id);
  cancelReplace.hidden = false;
  upload.elements.fileContent.focus();
}

function endReplace() {
  designId.value = "";
  upload.elements.kind.disabled = false;
  uploadTitle.textContent = uploadTitle.dataset.add;
  cancelReplace.hidden = true;
  upload.reset();
}
cancelReplace.addEventListener("click", endReplace);

upload.elements.fileContent.addEventListener("change", () => {
  const file = upload.elements.fileContent.files[0];
  const name = upload.elements.fileName;
  if (file && (!name.value || name.value === nameFromFile)) {
    name.value = file.name;
    nameFromFile = file.name;
  }
});

upload.addEventListener("submit", async (e) => {
  e.preventDefault();
  if (!upload.elements.fileContent.files.length) return say(uploadOutcome, text.needFile, true);
  say(uploadOutcome, text.uploading);
  try {
    const query = new URLSearchParams({ type: upload.elements.kind.value });
    if (forUser) query.set("forUser", forUser);
    const answer = await fetch("/upload?" + query, { credentials: "same-origin" });
    if (!answer.ok) throw new Error(fill(text.failed, answer.status + " " + answer.statusText));
    const { url } = JSON.parse(await answer.text());
    upload.action = url;
    if (designId.value) sessionStorage.setItem("dravo.replaced", "1");
    upload.submit();
  } catch (error) {
    say(uploadOutcome, error.message, true);
  }
});

// The answer scripts in the frame call these two.
window.UploadComplete = async (id) => {
  const folder = currentFolder();
  endReplace();
  try {
    if (folder) await send("/movedesign", { id, parent: folder });
    say(uploadOutcome, text.uploaded);
  } catch (error) {
    say(uploadOutcome, error.message, true);
  }
  load();
};
window.UploadError = (message) => {
  sessionStorage.removeItem("dravo.replaced");
  say(uploadOutcome, message, true);
};

if (sessionStorage.getItem("dravo.replaced")) {
  sessionStorage.removeItem("dravo.replaced");
  say(uploadOutcome, text.uploaded);
}

// ---- start ----

if (history.state && Array.isArray(history.state.path)) path = history.state.path;
else if (location.hash.length > 1) path = [{ id: decodeURIComponent(location.hash.slice(1)), name: text.kindFolder }];
say(live, text.loading);
showPath();
load();
offerTemplates();
