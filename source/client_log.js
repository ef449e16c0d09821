// Sends this page's errors to the server log through "/log", one form post a record, with the
// fields of a server log record. Pages may also log on purpose: `log("WARNING", "text")`.
const LEVELS = { DEBUG: 10, INFO: 20, WARNING: 30, ERROR: 40, CRITICAL: 50 };
// A page stuck in a loop of errors must not flood the log: after this many it stays quiet.
const MOST = 20;
let sent = 0;

export function log(levelname, message, place = {}) {
  if (sent >= MOST) return;
  sent += 1;
  const now = Date.now();
  const fields = new URLSearchParams({
    name: "browser",
    levelname,
    levelno: String(LEVELS[levelname] ?? LEVELS.ERROR),
    msg: String(message),
    args: "()",
    created: String(now / 1000),
    relativeCreated: String(performance.now()),
    msecs: String(now % 1000),
    pathname: place.pathname ?? location.pathname,
    lineno: String(place.lineno ?? 0),
    funcName: place.funcName ?? "",
    page: location.pathname + location.search,
  });
  // A beacon still goes out while the page is being left; fetch is the fallback.
  if (!navigator.sendBeacon?.("/log", fields)) {
    fetch("/log", { method: "POST", body: fields, keepalive: true }).catch(() => {});
  }
}

window.addEventListener("error", (event) => {
  const where = event.filename ? ` (${event.filename}:${event.lineno}:${event.colno})` : "";
  log("ERROR", `${event.message}${where}`, { pathname: event.filename, lineno: event.lineno });
});

window.addEventListener("unhandledrejection", (event) => {
  const reason = event.reason instanceof Error ? event.reason.stack || event.reason.message : event.reason;
  log("ERROR", `Unhandled rejection: ${reason}`);
});
