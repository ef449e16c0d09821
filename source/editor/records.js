// Steps the picture of the label through the records of the design's data file: first,
// previous, a number, next and last. Without a data file, or with one that holds no records,
// the picture shows the samples and the stepper is hidden.
export class RecordStepper {
  // `root` holds the stepper's controls; `changed` is called when another record is chosen.
  constructor(root, texts, changed) {
    this.root = root;
    this.texts = texts;
    this.changed = changed;
    this.source = "";
    this.number = 1;
    this.count = null; // not known until the first picture of a record has come
    this.$ = (name) => root.querySelector(`[data-record="${name}"]`);
    const step = { first: () => 1, previous: () => this.number - 1, next: () => this.number + 1,
      last: () => this.count ?? this.number };
    for (const [name, to] of Object.entries(step))
      this.$(name).addEventListener("click", () => this.choose(to()));
    const input = this.$("number");
    input.addEventListener("change", () => this.choose(Number(input.value)));
    input.addEventListener("keydown", (e) => {
      if (e.key !== "Enter") return;
      e.preventDefault();
      this.choose(Number(input.value));
    });
    this.show();
  }

  // The data file the design names now ("" for none); another file starts at its first record.
  setSource(id) {
    if (id === this.source) return;
    this.source = id || "";
    this.number = 1;
    this.count = null;
    this.show();
  }

  // True when the picture is to show one record rather than the samples.
  get active() {
    return Boolean(this.source) && this.count !== 0;
  }

  // What the server drew: `record` of the file's `count` records (the last where a number
  // beyond them was asked for, 0 for the samples of a file without records).
  known(count, record) {
    if (!Number.isInteger(count) || count < 0) return;
    this.count = count;
    if (Number.isInteger(record) && record > 0) this.number = record;
    this.show();
  }

  choose(number) {
    if (!Number.isInteger(number)) {
      this.show();
      return;
    }
    const last = this.count ?? Number.MAX_SAFE_INTEGER;
    const chosen = Math.min(Math.max(number, 1), Math.max(last, 1));
    if (chosen === this.number) {
      this.show();
      return;
    }
    this.number = chosen;
    this.show();
    this.changed();
  }

  show() {
    this.root.hidden = !this.active;
    const input = this.$("number");
    input.value = String(this.number);
    if (this.count) input.max = String(this.count);
    else input.removeAttribute("max");
    this.$("count").textContent = this.count ? this.texts.recordOf.replace("%s", this.count) : "";
    this.$("first").disabled = this.$("previous").disabled = this.number <= 1;
    const atEnd = this.count !== null && this.number >= this.count;
    this.$("next").disabled = this.$("last").disabled = atEnd;
  }
}
