// Follows the live log topic of the log page and puts each new line on top.
const log = document.getElementById("log");
const status = document.querySelector(".live-status");

if (log && log.dataset.topic) {
  const source = new EventSource("/sse/" + encodeURIComponent(log.dataset.topic));
  source.onopen = () => {
    status.textContent = status.dataset.connected;
  };
  source.onerror = () => {
    status.textContent = status.dataset.lost;
  };
  source.onmessage = (event) => {
    const line = JSON.parse(event.data);
    log.textContent = line + (line.endsWith("\n") ? "" : "\n") + log.textContent;
  };
}
