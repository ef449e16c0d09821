// Keeps the status column of the device page current: the page is fetched again every few
// seconds and each device's status cell is replaced by the fresh one. Start is offered only
// while a device is stopped, and Stop only while it runs.
const table = document.getElementById("devices");
const live = document.getElementById("live");

async function refresh() {
  try {
    const answer = await fetch(location.pathname, { credentials: "same-origin" });
    if (!answer.ok) throw new Error(answer.statusText);
    const page = new DOMParser().parseFromString(await answer.text(), "text/html");
    for (const row of page.querySelectorAll("tr[data-device]")) {
      const mine = [...table.querySelectorAll("tr[data-device]")].find(
        (r) => r.dataset.device === row.dataset.device,
      );
      const fresh = row.querySelector(".status");
      const cell = mine?.querySelector(".status");
      if (cell && fresh && cell.dataset.status !== fresh.dataset.status) cell.replaceWith(fresh);
      const actions = mine?.querySelector(".actions");
      const state = row.querySelector(".actions")?.dataset.running;
      if (actions && state !== undefined && actions.dataset.running !== state) {
        actions.dataset.running = state;
        actions.querySelector("button[value=Start]").disabled = state === "1";
        actions.querySelector("button.danger").disabled = state !== "1";
      }
    }
    delete live.dataset.failed;
  } catch {
    live.dataset.failed = "yes";
  }
}

if (table) setInterval(refresh, 3000);
