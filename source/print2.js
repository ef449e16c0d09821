// Prints with one design ("/print2.html#ID"): shows the design's labels as the server draws
// them, lets the user pick the data (the design's own file, another stored data file or one
// from this computer), hands the job to /submit with the try-out's access token and follows it
// in /joblist2 until its PDF can be opened.
import { fill, say } from "./page_text.js";

const section = document.getElementById("print");
const text = section.dataset;
const form = document.getElementById("print-form");
const submit = form.querySelector("button[type=submit]");
const status = document.getElementById("print-status");
const outcome = document.getElementById("print-outcome");
const picture = document.getElementById("print-picture");
const caption = document.getElementById("print-caption");
const stored = document.getElementById("print-stored");
const file = document.getElementById("print-file");
const result = document.getElementById("print-result");
const pdfLink = document.getElementById("print-pdf");
const statusName = (name) => text["status" + name] || name || "";

// Statuses after which a job has its PDF, or its report.
const finished = new Set(["Ready", "Queued", "Queued ESL", "Email", "Downloading", "Printing",
  "Printed", "Done ESL", "Error"]);

let designId = "";
let designName = "";
let token = "";

// The fragment is the design's id; a JSON object naming "designId" or "id" is taken as well.
function idFromHash() {
  let raw = location.hash.slice(1);
  try {
    raw = decodeURIComponent(raw);
  } catch {
    // a lone "%" stays as it is
  }
  if (raw.startsWith("{")) {
    try {
      const value = JSON.parse(raw);
      return String(value.designId || value.id || "");
    } catch {
      return "";
    }
  }
  return raw;
}

async function getJson(url, options = {}) {
  const answer = await fetch(url, { credentials: "same-origin", ...options });
  if (!answer.ok) {
    const reason = (await answer.text()).trim() || answer.status + " " + answer.statusText;
    throw new Error(reason);
  }
  return answer.json();
}

function offerDataFiles(rows) {
  stored.replaceChildren();
  for (const [id, name] of rows) {
    if (!id) continue;
    const option = document.createElement("option");
    option.value = id;
    option.textContent = name || id;
    stored.append(option);
  }
  if (!stored.options.length) {
    const none = document.createElement("option");
    none.value = "";
    none.textContent = text.noFiles;
    stored.append(none);
  }
}

// The try-out draws the labels for the picture and gives the token that submits the job.
async function tryOut(code) {
  const answer = await fetch("/try", { method: "POST", credentials: "same-origin", body: code });
  if (!answer.ok) throw new Error(answer.status + " " + answer.statusText);
  const { url, oauth } = await answer.json();
  token = oauth[0];
  const png = await fetch(url + "?format=png&dpi=150", { credentials: "same-origin" });
  if (!png.ok) {
    say(caption, fill(text.noPicture, (await png.text()).trim()), true);
    return;
  }
  picture.src = URL.createObjectURL(await png.blob());
  picture.alt = designName;
  picture.hidden = false;
}

async function load() {
  designId = idFromHash();
  if (!designId) {
    say(status, text.none, true);
    return;
  }
  document.getElementById("print-back").href = "/jqedit.html#" + encodeURIComponent(designId);
  say(status, text.loading);
  let code;
  let lists;
  try {
    code = await getJson("/designjson?" + new URLSearchParams({ id: designId }));
    lists = await getJson("/designlistjson?" + new URLSearchParams({ id: designId, includeTemplates: "false" }));
  } catch {
    say(status, text.unreachable, true);
    return;
  }
  const own = (lists.Design || []).find(([id]) => id === designId);
  if (!own || typeof code !== "string") {
    say(status, text.missing, true);
    return;
  }
  designName = own[1] || designId;
  document.getElementById("print-title").textContent = designName;
  offerDataFiles(lists.Data || []);
  let settings = {};
  try {
    settings = JSON.parse(code)[0].form || {};
  } catch {
    // a description without settings prints without a data file of its own
  }
  if (settings.label_data) {
    const row = (lists.Data || []).find(([id]) => id === settings.label_data);
    document.getElementById("own-data").textContent = fill(text.ownData, (row && row[1]) || settings.label_data);
  }
  say(status, "");
  submit.disabled = false;
  try {
    await tryOut(code);
  } catch (e) {
    say(caption, fill(text.noPicture, e.message), true);
  }
}

function showChoice() {
  const source = form.elements.source.value;
  document.getElementById("stored-field").hidden = source !== "stored";
  document.getElementById("upload-field").hidden = source !== "upload";
}

// The job's data: nothing for the design's own file, else the bytes of the chosen file.
async function jobData() {
  const source = form.elements.source.value;
  if (source === "upload") {
    if (!file.files.length) throw new Error(text.needFile);
    return file.files[0];
  }
  if (source === "stored") {
    if (!stored.value) throw new Error(text.noFiles);
    const answer = await fetch("/designBlob/" + encodeURIComponent(stored.value), { credentials: "same-origin" });
    if (!answer.ok) throw new Error(fill(text.failed, answer.status + " " + answer.statusText));
    return answer.blob();
  }
  return null;
}

async function follow(jobId) {
  for (let round = 0; round < 120; round++) {
    let list;
    try {
      list = await getJson("/joblist2");
    } catch {
      list = { jobs: [] };
    }
    const job = (list.jobs || []).find((j) => j.id === jobId);
    if (job && finished.has(job.status) && job.href) {
      pdfLink.href = job.href;
      result.hidden = false;
      if (job.status === "Error") {
        say(outcome, text.failedJob, true);
        pdfLink.textContent = statusName("Error");
      } else {
        say(outcome, fill(text.done, statusName(job.status)));
      }
      pdfLink.focus();
      return;
    }
    say(outcome, fill(text.waiting, statusName(job ? job.status : "New")));
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
  say(outcome, text.slow);
}

async function print(event) {
  event.preventDefault();
  submit.disabled = true;
  result.hidden = true;
  try {
    const body = new FormData();
    body.set("format", designId);
    body.set("title", form.elements.description.value.trim() || designName);
    body.set("output", "json");
    const data = await jobData();
    if (data) body.set("data", data, data.name || "data");
    say(outcome, text.sending);
    if (!token) await tryOut(await getJson("/designjson?" + new URLSearchParams({ id: designId })));
    const answer = await getJson("/submit", {
      method: "POST",
      headers: { Authorization: "Bearer " + token },
      body,
    });
    await follow(answer.id);
  } catch (e) {
    say(outcome, e.message || text.unreachable, true);
  } finally {
    submit.disabled = false;
  }
}

form.addEventListener("change", showChoice);
form.addEventListener("submit", print);
window.addEventListener("hashchange", () => location.reload());
load();
