// The editor's conversations with the server. Each function throws an Error whose message is
// meant for the person, built from the page's texts.
import { fill } from "../page_text.js";

let texts = {};
export function useTexts(t) {
  texts = t;
}

async function call(url, options = {}) {
  let answer;
  try {
    answer = await fetch(url, { credentials: "same-origin", ...options });
  } catch {
    throw new Error(texts.unreachable);
  }
  if (!answer.ok) {
    const detail = (await answer.text().catch(() => "")).trim();
    throw new Error(fill(texts.failed, refusalReason(answer, detail)));
  }
  return answer;
}

// The stored label description of `id` ("/designjson" answers it as one JSON string).
export async function loadDesign(id) {
  const answer = await call("/designjson?" + new URLSearchParams({ id }));
  const value = await answer.json();
  if (typeof value !== "string") return [{ type: "#Label" }];
  return JSON.parse(value);
}

// The command kinds with their forms, in the order the palette lists them.
export async function loadCommands() {
  const answer = await call("/labeleditorcommands");
  const list = await answer.json();
  if (!Array.isArray(list)) throw new Error(fill(texts.failed, "/labeleditorcommands"));
  return list;
}

// Saves `text` and gives back the id the server stored it under.
export async function saveDesign(text, { id, parent, isPublic }) {
  const query = new URLSearchParams({ id, parent: parent || "", public: isPublic ? "1" : "" });
  const answer = await call("/design?" + query, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: text,
  });
  return (await answer.text()).trim();
}

// Hands the description to the try-out store; the answer's "url" shows it ("/show/KEY").
export async function tryDesign(text, signal) {
  const answer = await call("/try", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: text,
    signal,
  });
  const value = await answer.json();
  if (!value || typeof value.url !== "string") throw new Error(fill(texts.failed, "/try"));
  return value.url;
}

// The user's resources by kind: {Data: [[id, name, description, timestamp], ...], ...}, each
// list led by a blank row. Those that design `id` uses are among them.
export async function designLists(id) {
  const answer = await call("/designlistjson?" + new URLSearchParams({ id }));
  return answer.json();
}

// The structure description of a data file (paths, label paths and samples).
export async function dataParser(id) {
  const answer = await call("/dataParser?" + new URLSearchParams({ id }));
  return answer.json();
}

// Uploads a graphic, font or data file and gives back the new resource's id; with `replacing`
// (the id of a stored resource of the same kind) the file takes that one's place and keeps its
// id. The upload slot answers with a redirect to "/upload?id=" on success (a replacement with a
// page of its own) and to "/uploadError?error=" when the check refused the file.
export async function upload(file, kind, replacing = null) {
  const slot = await call("/upload?" + new URLSearchParams({ type: kind }));
  const { url } = JSON.parse(await slot.text());
  const form = new FormData();
  form.append("fileContent", file, file.name);
  form.append("fileName", file.name);
  form.append("fileDescription", "");
  if (replacing) form.append("designid", replacing);
  const answer = await call(url, { method: "POST", body: form });
  const where = new URL(answer.url, location.href);
  if (where.pathname === "/uploadError") throw new Error(where.searchParams.get("error") || texts.uploadFailed);
  if (replacing) return replacing;
  const id = where.searchParams.get("id");
  if (where.pathname !== "/upload" || !id) throw new Error(texts.uploadFailed);
  return id;
}

// The picture at `url`: {png} (a Blob) and, for a picture of one record, {records} with the
// number of records the data file holds and {record} with the one drawn (the last for a number
// beyond them, 0 for the samples); or {fault} with the server's report ({error, item}) for a
// label that cannot be drawn as it stands. Any other refusal throws its reason in words.
export async function picture(url, signal) {
  let answer;
  try {
    answer = await fetch(url, { credentials: "same-origin", headers: { Accept: "image/png, application/json" }, signal });
  } catch (error) {
    if (signal?.aborted) throw error;
    throw new Error(texts.unreachable);
  }
  const number = (name) => (answer.headers.has(name) ? Number(answer.headers.get(name)) : null);
  if (answer.ok) return { png: await answer.blob(), records: number("X-Record-Count"), record: number("X-Record") };
  const body = (await answer.text().catch(() => "")).trim();
  if (answer.status === 422 && (answer.headers.get("Content-Type") || "").includes("json")) {
    try {
      const fault = JSON.parse(body);
      if (fault && typeof fault.error === "string") return { fault };
    } catch {
      // not the report it claims to be: said as any other refusal
    }
  }
  throw new Error(fill(texts.failed, refusalReason(answer, body)));
}

// A short plain-text answer is the server's own reason; a page of markup is not.
function refusalReason(answer, body) {
  return body && body.length < 300 && !body.startsWith("<") ? body : answer.status + " " + answer.statusText;
}
