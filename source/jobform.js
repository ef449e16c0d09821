// The job upload and print-data forms: offers the user's label designs from the design list
// service, and on the upload page sends the file to the upload address that /jobtarget gives,
// so that the browser follows the answer to the job list as after any form post.
import { fill, say } from "./page_text.js";

const form = document.getElementById("job-form");
const text = form.dataset;
const select = document.getElementById("job-design");
const submit = form.querySelector("button[type=submit]");
const status = document.getElementById("job-status");

function offer(rows) {
  select.replaceChildren();
  // Every list starts with a blank row; a design without a name shows its id.
  for (const [id, name] of rows) {
    if (!id) continue;
    const option = document.createElement("option");
    option.value = id;
    option.textContent = name || id;
    select.append(option);
  }
  if (!select.options.length) {
    const none = document.createElement("option");
    none.value = "";
    none.textContent = text.noDesigns;
    select.append(none);
    say(status, text.noDesigns, true);
    return;
  }
  select.disabled = false;
  if (!submit.dataset.keepDisabled) submit.disabled = false;
}

async function loadDesigns() {
  say(status, text.loading);
  try {
    const answer = await fetch("/designlistjson?includeTemplates=false", {
      credentials: "same-origin",
      headers: { Accept: "application/json" },
    });
    if (!answer.ok) throw new Error(answer.status);
    const map = await answer.json();
    say(status, "");
    offer(map.Design || []);
  } catch {
    say(status, text.loadFailed, true);
  }
}

// The upload goes to an address of its own for every file, fetched just before it is sent.
async function upload(event) {
  event.preventDefault();
  if (!form.reportValidity()) return;
  submit.disabled = true;
  say(status, text.uploading);
  const params = new URLSearchParams();
  if (text.forUser) params.set("forUser", text.forUser);
  let answer;
  try {
    answer = await fetch("/jobtarget?" + params, { credentials: "same-origin" });
  } catch {
    say(status, text.unreachable, true);
    submit.disabled = false;
    return;
  }
  if (!answer.ok) {
    say(status, fill(text.failed, answer.status + " " + answer.statusText), true);
    submit.disabled = false;
    return;
  }
  const { target } = await answer.json();
  form.action = target;
  form.removeEventListener("submit", upload);
  form.submit();
}

// A job without a description would be listed without a name and download as ".pdf": the
// file's own name stands in until the person writes another.
const file = document.getElementById("job-data");
const description = document.getElementById("job-description");
let named = "";
file?.addEventListener("change", () => {
  const chosen = file.files[0]?.name.replace(/\.[^.]*$/, "") || "";
  if (!description.value || description.value === named) description.value = chosen;
  named = chosen;
});

if (text.upload) form.addEventListener("submit", upload);
loadDesigns();
