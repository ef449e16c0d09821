// The job list page: shows the user's jobs and those of the user's groups, follows the user's
// channel so that each row changes as its job is produced, printed or deleted, opens the PDF
// or the error report, sends a job to a printer and deletes all or the printed jobs after a
// question. Every action says its outcome beside itself.
import { LiveList } from "./live_list.js";
import { fill, say } from "./page_text.js";

const root = document.getElementById("jobs");
const text = root.dataset;
const forUser = text.forUser || "";
const body = document.querySelector("#list tbody");
const empty = document.getElementById("empty");
const live = document.getElementById("live");
const toolsOutcome = document.getElementById("tools-outcome");
const dialog = document.getElementById("confirm-delete");

// The jobs as listed, by id, and the printers the user may choose.
let jobs = [];
let printers = [];
// The outcome of the last action on a job, by id: a live update redraws the row, and the
// outcome stays beside it.
const outcomes = new Map();

const statusName = (status) => text["status" + status] || status || "";
// The notes that this server's own devices give, in the page's language; a printer's own words
// are shown as they come.
const notes = {
  "the queue is stopped": text.noteQueueStopped,
  "the job was cancelled in its queue": text.noteCancelled,
  "the print scheduler cannot be reached": text.noteSchedulerOutOfReach,
};
const noteText = (note) => notes[note] || note;

function withForUser(params) {
  if (forUser) params.set("forUser", forUser);
  return params;
}

async function call(url, options = {}) {
  let answer;
  try {
    answer = await fetch(url, { credentials: "same-origin", ...options });
  } catch {
    throw new Error(text.unreachable);
  }
  if (!answer.ok) throw new Error(fill(text.failed, answer.status + " " + answer.statusText));
  return answer;
}

// ---- the list ----

function previewCell(job) {
  const td = document.createElement("td");
  if (job.preview) {
    const img = document.createElement("img");
    img.className = "preview";
    img.src = job.preview;
    img.alt = job.description || "";
    td.append(img);
  } else {
    const span = document.createElement("span");
    span.className = "no-preview";
    // Only a job still being made may get a picture later.
    span.textContent = job.status === "New" || job.status === "Creating" ? text.noPreviewYet : text.noPreview;
    td.append(span);
  }
  return td;
}

function hidden(name) {
  const span = document.createElement("span");
  span.className = "visually-hidden";
  span.textContent = " " + name;
  return span;
}

function assignControl(job, cell, outcome) {
  const id = "printer-" + job.id;
  const label = document.createElement("label");
  label.htmlFor = id;
  label.className = "visually-hidden";
  label.textContent = text.printer + " " + (job.description || "");
  const select = document.createElement("select");
  select.id = id;
  for (const printer of printers) {
    const option = document.createElement("option");
    option.value = printer.id;
    option.textContent = printer.name || printer.id;
    select.append(option);
  }
  const button = document.createElement("button");
  button.type = "button";
  button.className = "secondary";
  button.textContent = text.assign;
  button.append(hidden(job.description || ""));
  button.addEventListener("click", async () => {
    try {
      await call("/assignJob", {
        method: "POST",
        body: new URLSearchParams({ id: job.id, printer: select.value }),
      });
      outcomes.set(job.id, { message: text.assigned, isError: false });
    } catch (e) {
      outcomes.set(job.id, { message: e.message, isError: true });
    }
    // The answer may come after a live update has redrawn the row.
    const current = body.querySelector(`tr[data-id="${CSS.escape(job.id)}"] .outcome`) || outcome;
    const note = outcomes.get(job.id);
    say(current, note.message, note.isError);
  });
  cell.append(label, select, button);
}

function field(form, id, label, control) {
  const wrap = document.createElement("div");
  wrap.className = "field";
  const l = document.createElement("label");
  l.htmlFor = id;
  l.textContent = label;
  control.id = id;
  wrap.append(l, control);
  form.append(wrap);
  return control;
}

// The pages of an "Email" job go out one mail per page to the addresses their labels name;
// the server answers the request with a page of its own.
function mailControl(job, cell) {
  const details = document.createElement("details");
  details.className = "split-mail";
  const summary = document.createElement("summary");
  summary.textContent = text.mail;
  summary.append(hidden(job.description || ""));
  const form = document.createElement("form");
  form.method = "post";
  form.action = "/splitMail";
  const hint = document.createElement("p");
  hint.className = "hint";
  hint.textContent = text.mailHint;
  form.append(hint);
  const id = document.createElement("input");
  id.type = "hidden";
  id.name = "id";
  id.value = job.id;
  form.append(id);
  const input = (name) => Object.assign(document.createElement("input"), { name });
  field(form, "subject-" + job.id, text.subject, input("subject")).required = true;
  field(form, "body-" + job.id, text.message, Object.assign(document.createElement("textarea"), { name: "body", rows: 3 }));
  field(form, "filename-" + job.id, text.fileName, input("filename")).value = (job.description || "labels") + ".pdf";
  const send = document.createElement("button");
  send.type = "submit";
  send.textContent = text.send;
  form.append(send);
  details.append(summary, form);
  cell.append(details);
}

function row(job) {
  const tr = document.createElement("tr");
  tr.dataset.id = job.id;
  tr.append(previewCell(job));

  const name = document.createElement("th");
  name.scope = "row";
  name.textContent = job.description || "—";
  tr.append(name);

  const status = document.createElement("td");
  status.className = "status status-" + (job.status || "").replace(/\W/g, "");
  status.textContent = statusName(job.status);
  // A printer's word on the job: why it waits, or why it could not print it.
  if (job.note) {
    const note = document.createElement("p");
    note.className = "status-note";
    note.textContent = fill(job.status === "Error" ? text.notPrinted : text.waits, noteText(job.note));
    status.append(note);
  }
  tr.append(status);

  const pages = document.createElement("td");
  pages.textContent = job.size ?? "";
  tr.append(pages);

  const created = document.createElement("td");
  created.textContent = job.timestamp || "";
  tr.append(created);

  const cell = document.createElement("td");
  cell.className = "job-actions";
  const actions = document.createElement("div");
  actions.className = "action-row";
  cell.append(actions);
  const outcome = document.createElement("p");
  outcome.className = "outcome";
  const note = outcomes.get(job.id);
  if (note) say(outcome, note.message, note.isError);
  if (job.href) {
    const a = document.createElement("a");
    a.className = "button secondary";
    a.href = job.href;
    a.target = "_blank";
    a.rel = "noopener";
    // A job its printer refused keeps its PDF; a failed production's link is its report.
    a.textContent = job.status === "Error" && !job.note ? text.openError : text.open;
    a.append(hidden(job.description || ""));
    actions.append(a);
  }
  // A printer needs the PDF: a job without one (not made yet, failed, or handed in as queued
  // without a PDF) is not offered.
  const unprintable = ["New", "Creating", "Error"].includes(job.status);
  if (printers.length && job.href && !unprintable) assignControl(job, actions, outcome);
  actions.append(outcome);
  if (job.status === "Email") mailControl(job, cell);
  tr.append(cell);
  return tr;
}

function show() {
  body.replaceChildren(...jobs.map(row));
  empty.hidden = jobs.length > 0;
  // Nothing to delete: the buttons would only ask a question that has no answer.
  document.getElementById("delete-all").hidden = jobs.length === 0;
  document.getElementById("delete-printed").hidden = !jobs.some((job) => job.status === "Printed");
  document.getElementById("list").hidden = jobs.length === 0;
}

// The list, and the user's channel that it follows.
const list = new LiveList({
  status: live,
  text,
  read: async (current) => {
    const answer = await call("/joblist2?" + withForUser(new URLSearchParams()));
    const read = await answer.json();
    if (!current()) return null;
    jobs = read.jobs || [];
    printers = read.printers || [];
    show();
    return read.token;
  },
  changed: (data) => {
    try {
      return changed(JSON.parse(data));
    } catch {
      return true;
    }
  },
});

function load() {
  if (!jobs.length) say(live, text.loading);
  return list.load();
}

// A job update message carries the job as it stands: a known job changes its row in place, a
// new one or a deleted one changes the list, which is then read again. Answers whether the list
// must be read again.
function changed(message) {
  if (message.op !== "JobUpdate" || !message.id) return false;
  const i = jobs.findIndex((job) => job.id === message.id);
  if (i < 0 || message.status === "Deleted" || message.status === "Purged") return true;
  const job = jobs[i];
  job.status = message.status;
  job.note = message.note;
  job.size = message.size ?? job.size;
  const tr = body.querySelector(`tr[data-id="${CSS.escape(job.id)}"]`);
  if (tr) tr.replaceWith(row(job));
  // The message names the picture and the PDF by address only; the list gives the picture
  // itself and the link with the file name, so a first picture or link reads the list again.
  return Boolean((message.preview && !job.preview) || (message.href && !job.href));
}

// ---- deleting ----

function ask(question) {
  return new Promise((resolve) => {
    document.getElementById("confirm-text").textContent = question;
    dialog.returnValue = "";
    dialog.addEventListener("close", () => resolve(dialog.returnValue === "delete"), { once: true });
    dialog.showModal();
  });
}

async function deleteJobs(onlyPrinted) {
  const count = onlyPrinted ? jobs.filter((job) => job.status === "Printed").length : jobs.length;
  if (onlyPrinted && count === 0) {
    say(toolsOutcome, text.nothingPrinted);
    return;
  }
  if (!(await ask(fill(onlyPrinted ? text.confirmPrinted : text.confirmAll, count)))) return;
  const params = withForUser(new URLSearchParams());
  if (onlyPrinted) params.set("onlyPrinted", "true");
  try {
    await call("/deleteJobs?" + params);
    say(toolsOutcome, onlyPrinted ? text.deletedPrinted : text.deletedAll);
  } catch (e) {
    say(toolsOutcome, e.message, true);
  }
  load();
}

document.getElementById("delete-all").addEventListener("click", () => deleteJobs(false));
document.getElementById("delete-printed").addEventListener("click", () => deleteJobs(true));

load();
