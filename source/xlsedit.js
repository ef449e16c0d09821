// The spreadsheet editor: loads the grid of a data file's first sheet from /xls, lets the
// person sort and edit it, and posts it back to /xlsWrite. Every posted row carries a member
// for every column, so that no cell of the file is lost on the way back.
import { fillNamed } from "./page_text.js";

const root = document.getElementById("sheet-editor");

if (root) {
  const text = root.dataset;
  const statusLine = document.getElementById("sheet-status");
  const errorLine = document.getElementById("sheet-error");
  const saveButton = document.getElementById("sheet-save");
  const scroll = document.getElementById("sheet-scroll");
  const table = document.getElementById("sheet-grid");
  const collator = new Intl.Collator(document.documentElement.lang || undefined,
                                     { numeric: true, sensitivity: "base" });

  let grid = null;
  let rows = [];
  let sorting = { field: null, ascending: true };
  let edited = false;

  const showStatus = (message) => {
    statusLine.textContent = message;
  };

  // A file's reason (400) is the server's own English; a refusal for now (503) comes in the
  // page's language.
  const showError = (message, detail, detailLang = "en") => {
    errorLine.textContent = message;
    if (detail) {
      const why = document.createElement("span");
      why.className = "detail";
      why.lang = detailLang;
      why.textContent = " " + detail;
      errorLine.append(why);
    }
    errorLine.hidden = false;
  };

  const clearError = () => {
    errorLine.hidden = true;
    errorLine.textContent = "";
  };

  const markEdited = () => {
    edited = true;
    saveButton.disabled = false;
    showStatus(text.edited);
  };

  const header = () => {
    const line = document.createElement("tr");
    for (const column of grid.columns) {
      const cell = document.createElement("th");
      cell.scope = "col";
      const sorted = sorting.field === column.field;
      cell.setAttribute("aria-sort", sorted ? (sorting.ascending ? "ascending" : "descending")
                                            : "none");
      const button = document.createElement("button");
      button.type = "button";
      button.className = "sort";
      button.title = fillNamed(text.sort, { column: column.name });
      button.textContent = column.name;
      const mark = document.createElement("span");
      mark.className = "sort-mark";
      mark.setAttribute("aria-hidden", "true");
      mark.textContent = sorted ? (sorting.ascending ? "▲" : "▼") : "";
      button.append(mark);
      button.addEventListener("click", () => sortBy(column.field));
      cell.append(button);
      line.append(cell);
    }
    table.tHead.replaceChildren(line);
  };

  const body = () => {
    const lines = rows.map((row, index) => {
      const line = document.createElement("tr");
      for (const column of grid.columns) {
        const cell = document.createElement("td");
        const input = document.createElement("input");
        input.type = "text";
        input.value = row[column.field] ?? "";
        input.dataset.field = column.field;
        input.setAttribute("aria-label", fillNamed(text.cell, { row: index + 1, column: column.name }));
        input.addEventListener("input", () => {
          row[column.field] = input.value;
          markEdited();
        });
        cell.append(input);
        line.append(cell);
      }
      return line;
    });
    table.tBodies[0].replaceChildren(...lines);
  };

  const sortBy = (field) => {
    sorting = { field, ascending: sorting.field === field ? !sorting.ascending : true };
    const sign = sorting.ascending ? 1 : -1;
    rows.sort((a, b) => sign * collator.compare(String(a[field] ?? ""), String(b[field] ?? "")));
    header();
    body();
    markEdited();
    table.tHead.querySelector(`th[aria-sort="${sorting.ascending ? "ascending" : "descending"}"] button`)
      ?.focus();
  };

  const update = () => ({
    id: grid.id,
    sheetName: grid.sheetName,
    columns: grid.columns,
    data: rows.map((row) => {
      const posted = { id: row.id };
      for (const column of grid.columns) posted[column.field] = row[column.field] ?? "";
      return posted;
    }),
  });

  const save = async () => {
    clearError();
    saveButton.disabled = true;
    showStatus(text.saving);
    let answer;
    try {
      answer = await fetch("/xlsWrite", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(update()),
      });
    } catch {
      showStatus("");
      showError(text.offline);
      saveButton.disabled = false;
      return;
    }
    if (answer.ok) {
      edited = false;
      showStatus(text.saved);
      return;
    }
    // A refusal for now (the server stops) says why, and that the file is unchanged.
    const busy = answer.status === 503;
    const detail = answer.status === 400 || busy ? (await answer.text()).trim() : "";
    const refusal = { 400: text.invalid, 403: text.forbidden, 404: text.missing }[answer.status];
    showStatus("");
    showError(refusal || text.failed, detail, busy ? document.documentElement.lang : "en");
    saveButton.disabled = false;
  };

  const load = async () => {
    showStatus(text.loading);
    // The server's words when it refuses for now (it stops): the file is not at fault then.
    let refusal = "";
    try {
      const answer = await fetch("/xls?id=" + encodeURIComponent(root.dataset.id),
                                 { cache: "no-store" });
      if (answer.status === 503) refusal = (await answer.text()).trim();
      grid = answer.ok ? await answer.json() : null;
    } catch {
      grid = null;
    }
    if (!grid || !Array.isArray(grid.columns) || !Array.isArray(grid.data)) {
      // Nothing to show or save: only the reason stays.
      for (const part of root.querySelectorAll(".lead, .sheet-actions, .hint")) part.hidden = true;
      showError(refusal || text.loadFailed);
      return;
    }
    document.getElementById("sheet-name").textContent = grid.sheetName;
    rows = grid.data;
    if (grid.columns.length === 0) {
      showStatus(text.noColumns);
      return;
    }
    header();
    body();
    scroll.hidden = false;
    showStatus(rows.length ? "" : text.noRows);
  };

  saveButton.addEventListener("click", save);
  window.addEventListener("beforeunload", (event) => {
    if (edited) event.preventDefault();
  });
  load();
}
