// A list that follows its push channel: it is read, shown, and read again whenever the channel
// says something changed, and whenever the channel opens or opens again. What changed before
// the channel first opened, or while it was cut off (a restart of the server, say), was
// announced to nobody, so only a fresh read shows it. A read that fails says so on the page.
// Reads may overlap (a folder switch while a slow read is under way): the newest read started
// is the one shown, whichever answer comes last.
import { say } from "./page_text.js";

export class LiveList {
  // `status`: the element that says how the list stands; `text`: its words "live", "lost" and
  // "loadFailed". `read()` reads the list and shows it, answers the name of the channel to
  // follow (empty for none), and throws when the list could not be read. It is given
  // `current()`, which turns false once a newer read has started: a read that is no longer
  // current shows nothing. `changed(data)` is asked about each message on the channel and
  // answers whether the list must be read again; by default every message means so.
  constructor({ status, text, read, changed = () => true, delay = 150, retry = 3000 }) {
    Object.assign(this, { status, text, read, changed, delay, retry });
    this.source = null;
    this.channel = null;
    this.timer = null;
    this.reads = 0;
    this.latest = Promise.resolve(true);
  }

  // Reads the list and follows its channel; answers whether the read succeeded (for a read
  // that a newer one overtook, whether the newer one did).
  load() {
    const ticket = ++this.reads;
    this.latest = this.readAs(ticket);
    return this.latest;
  }

  async readAs(ticket) {
    const current = () => ticket === this.reads;
    let channel;
    try {
      channel = await this.read(current);
    } catch {
      if (!current()) return this.latest;
      say(this.status, this.text.loadFailed, true);
      return false;
    }
    if (!current()) return this.latest;
    this.follow(channel);
    if (this.source && this.source.readyState === EventSource.OPEN) say(this.status, this.text.live);
    return true;
  }

  // Reads the list again shortly: a burst of changes is read once.
  soon() {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.load(), this.delay);
  }

  follow(name) {
    if (name === this.channel && this.source) return;
    if (this.source) this.source.close();
    this.channel = name;
    this.source = null;
    if (!name) return;
    const source = new EventSource("/sse/" + encodeURIComponent(name));
    this.source = source;
    let cutOff = true;
    source.onopen = () => {
      say(this.status, this.text.live);
      if (cutOff) this.load();
      cutOff = false;
    };
    source.onerror = () => {
      cutOff = true;
      say(this.status, this.text.lost);
      // The browser tries a cut connection again by itself, but gives up on one that was
      // refused; the page says the channel is tried again, so it is.
      if (source.readyState === EventSource.CLOSED)
        setTimeout(() => {
          if (this.source !== source) return;
          this.source = null;
          this.follow(name);
        }, this.retry);
    };
    source.onmessage = (event) => {
      if (this.changed(event.data)) this.soon();
    };
  }
}
