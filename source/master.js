// The operator page of one master label. It reads the master's form from /masterLabel: the
// "select" entries (the hidden master, main design and device, and the choice of the label)
// and, once a label is chosen, its "input" entries filled with the master's values. Choosing
// another label reads that label's entries from /vformjson. Storing sends the select entries
// first, then the label's values, so that "master", "main" and "deviceId" always go along; a
// reset sends them with `reset`. The master's channel ("/sse/" + id) carries "update" (the
// stored values, or the device's status), "reset" and "vision" (the camera's address).
import { renderEntries } from "./form_entries.js";
import { fill, say } from "./page_text.js";

const form = document.getElementById("master-form");
const text = form.dataset;
const selectBox = document.getElementById("master-select");
const inputBox = document.getElementById("master-input");
const status = document.getElementById("master-status");
const storeButton = document.getElementById("master-store");
const resetButton = document.getElementById("master-reset");
const dialog = document.getElementById("master-reset-dialog");
const live = document.getElementById("master-live");
const master = new URLSearchParams(location.search).get("master") || "";
// The names the select entries carry; the label's own entries never repeat them.
const steering = new Set(["master", "main", "deviceId", "wrkId"]);

let choice = null;
let values = null;
// Counts the form answers asked for: only the answer to the latest one is shown, so the inputs
// (and the label id among them) always belong to the choice on screen.
let asked = 0;
// Stores of this page whose push has not come back yet: that push is no change from elsewhere.
let ownStores = 0;

function enable(on) {
  storeButton.disabled = !on || !values;
  resetButton.disabled = !on || !choice;
}

async function getJson(url) {
  const answer = await fetch(url, { credentials: "same-origin", headers: { Accept: "application/json" } });
  if (!answer.ok) throw new Error(String(answer.status));
  return answer.json();
}

function failure(error) {
  return /^\d+$/.test(error.message) ? fill(text.failed, error.message) : text.unreachable;
}

function showInputs(entries) {
  const own = entries.filter((entry) => !(entry.type === "hidden" && steering.has(entry.name)));
  values = renderEntries(inputBox, own, { idPrefix: "master-input-" });
  if (!own.some((entry) => entry.type !== "hidden")) {
    const note = document.createElement("p");
    note.className = "hint";
    note.textContent = text.noInputs;
    inputBox.append(note);
  }
  enable(true);
}

function showNoLabel() {
  values = null;
  const note = document.createElement("p");
  note.className = "hint";
  note.textContent = text.choose;
  inputBox.replaceChildren(note);
  enable(true);
}

// The entries of a label chosen here but not stored yet.
async function chosen(control) {
  const turn = ++asked;
  if (!control.value) {
    showNoLabel();
    return;
  }
  // Until the chosen label's entries are here, the inputs shown are those of another label.
  values = null;
  enable(true);
  const query = new URLSearchParams();
  if (control.name === "wrkId") {
    query.set("wrkId", control.value);
    query.set("main", choice.control("main").value);
  } else {
    query.set("id", control.value);
  }
  say(status, text.loading);
  try {
    const answer = await getJson(`/vformjson?${query}`);
    if (turn !== asked) return;
    showInputs(Array.isArray(answer.elements) ? answer.elements : []);
    say(status, "");
  } catch (error) {
    if (turn === asked) say(status, failure(error), true);
  }
}

function showDevice(device) {
  document.getElementById("master-device").textContent = device || text.none;
}

async function load(message = "") {
  const turn = ++asked;
  say(status, text.loading);
  try {
    const answer = await getJson(`/masterLabel?${new URLSearchParams({ master })}`);
    if (turn !== asked) return;
    choice = renderEntries(selectBox, answer.select.elements, {
      idPrefix: "master-select-",
      onChange: (control) => {
        if (control.name === "id" || control.name === "wrkId") chosen(control);
      },
    });
    if (!answer.select.elements.some((entry) => entry.type !== "hidden")) {
      // Nothing to pick: the main design itself is the label, so say so instead of an empty box.
      const note = document.createElement("p");
      note.className = "hint";
      note.textContent = text.fixedLabel;
      selectBox.append(note);
    }
    if (answer.input) showInputs(answer.input.elements);
    else showNoLabel();
    showDevice(answer.deviceId);
    say(status, message);
  } catch (error) {
    if (turn !== asked) return;
    choice = null;
    values = null;
    enable(false);
    say(status, fill(text.loadFailed, error.message), true);
  }
}

// Select entries first: on the server a later repeat of a name would replace the earlier one.
function storeQuery(extra) {
  const query = new URLSearchParams();
  const seen = new Set();
  const pairs = [...choice.pairs(), ...(values ? values.pairs() : [])];
  for (const [name, value] of pairs) {
    if (seen.has(name)) continue;
    seen.add(name);
    query.append(name, value);
  }
  for (const [name, value] of Object.entries(extra)) query.set(name, value);
  return query;
}

async function store(extra, busy, done) {
  enable(false);
  say(status, busy);
  ownStores += 1;
  try {
    await getJson(`/storeMaster?${storeQuery(extra)}`);
    await load(done);
  } catch (error) {
    ownStores -= 1;
    say(status, failure(error), true);
    enable(true);
  }
}

function reloadChanged() {
  if (ownStores > 0) {
    ownStores -= 1;
    return;
  }
  load(text.changed);
}

form.addEventListener("submit", (event) => {
  event.preventDefault();
  if (!choice || !values || !choice.valid() || !values.valid()) return;
  store({}, text.storing, text.stored);
});

resetButton.addEventListener("click", () => {
  dialog.returnValue = "";
  dialog.showModal();
});
dialog.addEventListener("close", () => {
  if (dialog.returnValue === "reset") store({ reset: "1" }, text.resetting, text.resetDone);
});

// The address comes from the camera unchecked: only a web address becomes a link.
function webAddress(url) {
  try {
    return ["http:", "https:"].includes(new URL(url).protocol);
  } catch {
    return false;
  }
}

function showVision(url) {
  const box = document.getElementById("master-vision");
  if (!url) {
    box.textContent = text.none;
    return;
  }
  if (!webAddress(url)) {
    box.textContent = url;
    return;
  }
  const link = document.createElement("a");
  link.href = url;
  link.rel = "noopener";
  link.target = "_blank";
  link.textContent = text.camera;
  box.replaceChildren(link);
}

function deviceStatus(event) {
  const shown = event.deviceStatus ?? event.status ?? event.state;
  if (shown !== undefined) document.getElementById("master-device-status").textContent = String(shown);
}

// A stored value set always names its label ("id"); any other "update" is the device's status.
function changed(message) {
  if (message.vision) showVision(message.vision.url);
  else if (message.reset) reloadChanged();
  else if (message.update && "id" in message.update) reloadChanged();
  else if (message.update) deviceStatus(message.update);
}

function follow() {
  const source = new EventSource("/sse/" + encodeURIComponent(master));
  source.onopen = () => (live.textContent = text.live);
  source.onerror = () => (live.textContent = text.lost);
  source.onmessage = (event) => {
    try {
      changed(JSON.parse(event.data));
    } catch {
      load(text.changed);
    }
  };
}

document.getElementById("master-id").textContent = master;
showVision("");
document.getElementById("master-device-status").textContent = text.none;
if (!master) {
  say(status, text.noMaster, true);
} else {
  load();
  follow();
}
