// The operator form page: builds the form of one design from /vformjson (passing on `data`,
// `wrkId` and `main` from the page's own address), shows a preview picture of the filled
// label, gets its PDF and prints it through /printLabel. Values are posted in entry order, so
// the hidden entries, which come first, win over any later entry of the same name.
import { renderEntries } from "./form_entries.js";
import { fill, say } from "./page_text.js";

const form = document.getElementById("vform");
const text = form.dataset;
const entriesBox = document.getElementById("vform-entries");
const status = document.getElementById("vform-status");
const buttons = {
  preview: document.getElementById("vform-preview"),
  pdf: document.getElementById("vform-pdf"),
  print: document.getElementById("vform-print"),
};
const device = document.getElementById("vform-device");
const image = document.getElementById("vform-image");
const empty = document.getElementById("vform-empty");
const download = document.getElementById("vform-download");
const downloadLink = document.getElementById("vform-download-link");
const urls = { image: null, pdf: null };
let entries = null;

// A form of several records (a data file's) cannot be printed: the printer route draws one
// label from unsuffixed values, so it would print the design's fallbacks instead of the records.
let printable = true;

function enable(on) {
  for (const button of Object.values(buttons)) button.disabled = !on;
  if (!device.options.length || !printable) buttons.print.disabled = true;
}

// The values of the form, then the steering parameters of this request.
function body(extra) {
  const params = new URLSearchParams();
  for (const [name, value] of entries.pairs()) params.append(name, value);
  for (const [name, value] of Object.entries(extra)) params.append(name, value);
  return params;
}

async function post(url, extra) {
  const answer = await fetch(url, { method: "POST", body: body(extra), credentials: "same-origin" });
  if (!answer.ok) throw new Error(String(answer.status));
  return answer;
}

function keepUrl(kind, blob) {
  if (urls[kind]) URL.revokeObjectURL(urls[kind]);
  urls[kind] = URL.createObjectURL(blob);
  return urls[kind];
}

// A request the operator asked for points at what is missing and holds the buttons meanwhile.
// The preview that follows each change waits quietly until the form is complete and leaves the
// buttons alone, so that a click that ends an input's editing is not lost. It leaves the status
// line alone too unless it fails: it often ends after the print or PDF that the same click
// asked for, and must not wipe out their answer.
async function run(busy, work, quiet = false) {
  if (!entries.valid(!quiet)) return;
  if (!quiet) {
    enable(false);
    say(status, busy);
  }
  try {
    const done = await work();
    if (!quiet) say(status, done);
  } catch (error) {
    const answered = /^\d+$/.test(error.message);
    say(status, error.said || (answered ? fill(text.failed, error.message) : text.unreachable), true);
  } finally {
    if (!quiet) enable(true);
  }
}

let previewCount = 0;

function preview(quiet = false) {
  // Drawn for the screen's own pixels (two or three to a CSS pixel on a tablet), so that small
  // print and bar codes stay sharp in the preview.
  const pixels = Math.min(window.devicePixelRatio || 1, 3);
  const size = Math.round(Math.max(200, image.parentElement.clientWidth || 600) * pixels);
  const number = ++previewCount;
  return run(text.previewing, async () => {
    const answer = await post("/produceLabel", { _targetFormat: "png", _width: size, _height: size });
    const picture = await answer.blob();
    // An older preview that arrives late does not replace a newer one.
    if (number !== previewCount) return "";
    image.src = keepUrl("image", picture);
    image.hidden = false;
    empty.hidden = true;
    return "";
  }, quiet);
}

function pdf() {
  return run(text.producing, async () => {
    const answer = await post("/produceLabel", { _targetFormat: "pdf" });
    downloadLink.href = keepUrl("pdf", await answer.blob());
    download.hidden = false;
    downloadLink.focus();
    return text.produced;
  });
}

function print() {
  const name = device.value;
  if (!name) {
    say(status, text.noDevice, true);
    device.focus();
    return;
  }
  localStorage.setItem("vform.device", name);
  run(fill(text.printing, name), async () => {
    try {
      await post("/printLabel", { _targetDevice: name, _action: "print" });
    } catch (error) {
      // The server answers 503 for every print that did not go out, whatever the cause.
      if (error.message === "503") error.said = fill(text.printFailed, name);
      throw error;
    }
    return fill(text.printed, name);
  });
}

// A design whose values come from elsewhere has no form here: only the way to that service.
function showPull(answer) {
  const { pullUrl, oauth } = answer[0];
  const target = new URL(pullUrl, location.href);
  target.searchParams.set("id", text.id);
  if (Array.isArray(oauth)) target.searchParams.set("oauth_token", oauth[0]);
  const note = document.createElement("p");
  note.textContent = text.pull;
  const link = document.createElement("a");
  link.className = "button";
  link.href = target.href;
  link.textContent = text.pullLink;
  entriesBox.replaceChildren(note, link);
  // Nothing is produced here, so neither printer, buttons nor preview are offered.
  for (const part of [device.closest(".field"), buttons.preview.closest(".actions"), image.closest("figure")])
    part.hidden = true;
  say(status, "");
}

// Without a design the page offers the user's designs; choosing one opens its form.
async function offerDesigns() {
  const chooser = document.getElementById("vform-choose");
  const select = document.getElementById("vform-choice");
  const note = document.getElementById("vform-choose-status");
  document.querySelector(".vform-layout").hidden = true;
  chooser.hidden = false;
  const open = chooser.querySelector("button[type=submit]");
  open.disabled = true;
  say(note, text.choose);
  try {
    const answer = await fetch("/designlistjson?includeTemplates=false", {
      credentials: "same-origin",
      headers: { Accept: "application/json" },
    });
    if (!answer.ok) throw new Error(String(answer.status));
    const rows = ((await answer.json()).Design || []).filter(([id]) => id);
    if (!rows.length) {
      say(note, text.noDesigns, true);
      return;
    }
    for (const [id, name] of rows) {
      const option = document.createElement("option");
      option.value = id;
      option.textContent = name || id;
      select.append(option);
    }
    open.disabled = false;
    select.focus();
  } catch {
    say(note, text.designsFailed, true);
  }
}

// An input bound to the data that has no value of its own prints nothing unless the operator
// gives one: the label needs it, and the form says so. A barcode's run of zeros only held its
// place in the design and is no value.
function marked(entry) {
  const bound = /\bhasXPath\b/.test(entry.class || "");
  if (!bound || !["text", "number", "textarea"].includes(entry.type) || entry.readonly) return entry;
  const value = String(entry.value ?? "");
  if (value !== "" && !/^0{8,}$/.test(value)) return entry;
  return { ...entry, value: "", validate: { ...(entry.validate || {}), required: true } };
}

async function load() {
  const query = new URLSearchParams(location.search);
  if (!query.get("id") && !query.get("wrkId") && !query.get("data")) {
    offerDesigns();
    return;
  }
  say(status, text.loading);
  let answer;
  try {
    const reply = await fetch(`/vformjson?${query}`, {
      credentials: "same-origin",
      headers: { Accept: "application/json" },
    });
    if (!reply.ok) {
      // A refusal in words (a data file of more records than a form shows) is shown as it is.
      const words = await reply.json().then((body) => body.error || "", () => "");
      throw Object.assign(new Error(String(reply.status)), { words });
    }
    answer = await reply.json();
  } catch (error) {
    say(status, error.words || (/^\d+$/.test(error.message) ? fill(text.loadFailed, error.message) : text.unreachable),
      true);
    return;
  }
  if (Array.isArray(answer)) {
    showPull(answer);
    return;
  }
  const list = answer.elements || [];
  if (list.some((entry) => entry.name === "_recCount")) {
    printable = false;
    device.disabled = true;
    document.getElementById("vform-device-hint").textContent = text.printOne;
  }
  entries = renderEntries(entriesBox, list.map(marked),
    { idPrefix: "vform-entry-", onChange: () => preview(true), requiredText: text.required });
  if (!list.some((entry) => entry.type !== "hidden")) {
    const note = document.createElement("p");
    note.className = "hint";
    note.textContent = text.noInputs;
    entriesBox.append(note);
  }
  say(status, "");
  enable(true);
  entriesBox.querySelector("input:not([type=hidden]), textarea, select")?.focus();
  preview(true);
}

// The printer used last in this browser, else the first that is connected.
const chosen = localStorage.getItem("vform.device");
if ([...device.options].some((option) => option.value === chosen)) device.value = chosen;
else {
  const reachable = [...device.options].find((option) => option.dataset.reachable);
  if (reachable) device.value = reachable.value;
}
buttons.preview.addEventListener("click", () => preview());
buttons.pdf.addEventListener("click", pdf);
buttons.print.addEventListener("click", print);
form.addEventListener("submit", (event) => {
  event.preventDefault();
  pdf();
});
load();
