// The selected items' place, size and turn typed in: X, Y, width and height in the label's
// unit, of the one item or of the bounds of several, applied on Enter or when the input is
// left, each typed value one step of the history however the input is left. A typed value is
// kept as typed, not as the input shows it, and the values typed for one selection hold
// together in whatever order they come: a place that the label's edge stopped short goes to
// where it was typed once a size typed later leaves room for it.
import { boundsOf, fitted, typedSpan } from "./arrange.js";
import { boxOf, clampBox, formField, setBox } from "./model.js";

const FIELDS = { x: "left", y: "top", w: "width", h: "height" };
// The start and size of each axis, by their inputs.
const AXES = { x: ["x", "w"], w: ["x", "w"], y: ["y", "h"], h: ["y", "h"] };

// A number as a person types it, with a decimal point or comma; NaN for anything else.
export function readNumber(text) {
  const value = String(text).trim().replace(",", ".");
  return /^[-+]?(\d+\.?\d*|\.\d+)$/.test(value) ? Number(value) : NaN;
}

export class GeometryInputs {
  // `editor` gives design, canvas, commands, texts and selectedIndices(); `committed()` is
  // called after each applied value.
  constructor(root, editor, committed) {
    this.root = root;
    this.editor = editor;
    this.committed = committed;
    this.inputs = {};
    for (const name of Object.keys(FIELDS)) {
      const input = root.querySelector(`[data-geometry=${name}]`);
      this.inputs[name] = input;
      // Enter applies and leaves the text as typed; the change that leaving then reports is
      // the same value and adds nothing.
      input.addEventListener("change", () => this.apply(name));
      input.addEventListener("keydown", (e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          this.apply(name);
        } else if (e.key === "Escape") {
          this.show({ force: true });
          this.warn(null);
        }
      });
      input.addEventListener("focus", () => input.select());
      input.addEventListener("input", () => delete input.dataset.shown);
      input.addEventListener("blur", () => input.getAttribute("aria-invalid") !== "true" && this.show());
    }
    this.turn = root.querySelector("[data-geometry=turn]");
    this.turn.addEventListener("change", () => this.applyTurn());
    this.error = root.querySelector(".geometry-error");
  }

  items() {
    const entries = this.editor.design.entries;
    return this.editor.selectedIndices().filter((i) => entries[i] && entries[i].position);
  }

  // Fills the inputs from the selection. An input being typed into keeps what is typed,
  // unless `force`.
  show({ force = false } = {}) {
    const ids = this.items();
    const entries = this.editor.design.entries;
    const { width, height, factor } = this.editor.canvas.geometry;
    this.root.classList.toggle("is-empty", ids.length === 0);
    const bounds = ids.length ? boundsOf(ids.map((i) => boxOf(entries[i]))) : null;
    for (const [name, member] of Object.entries(FIELDS)) {
      const input = this.inputs[name];
      input.disabled = !bounds;
      if (document.activeElement === input && !force) continue;
      const along = name === "x" || name === "w" ? width : height;
      input.value = bounds ? this.editor.canvas.format((bounds[member] * along) / 100 / factor, true, true) : "";
      input.dataset.shown = input.value;
      input.removeAttribute("aria-invalid");
    }
    this.showTurn(ids);
  }

  // The turn of the items that can be turned; "" where they differ.
  showTurn(ids) {
    const turning = ids.filter((i) => this.directionOf(i));
    const options = turning.length ? Object.keys(this.directionOf(turning[0]).options || {}) : [];
    const values = new Set(turning.map((i) => String(this.turnOf(i))));
    this.turn.disabled = !turning.length;
    const wanted = ["", ...options];
    if ([...this.turn.options].map((o) => o.value).join() !== wanted.join()) {
      this.turn.replaceChildren(...wanted.map((value) => {
        const option = document.createElement("option");
        option.value = value;
        option.textContent = value === "" ? "–" : `${value}°`;
        return option;
      }));
    }
    this.turn.value = values.size === 1 ? [...values][0] : "";
  }

  directionOf(index) {
    const command = this.editor.commands.get(this.editor.design.entries[index].type);
    return command ? formField(command.form, "direction") : null;
  }

  turnOf(index) {
    const form = this.editor.design.entries[index].form || {};
    const node = this.directionOf(index);
    return form.direction !== undefined && form.direction !== null && form.direction !== "" ? form.direction : node?.value ?? "0";
  }

  apply(name) {
    const input = this.inputs[name];
    const ids = this.items();
    if (!ids.length) return;
    // Leaving an input that shows what was applied in place of what was typed applies nothing:
    // the value typed stays the one to keep.
    if (input.dataset.shown === input.value) return;
    const value = readNumber(input.value);
    const { width, height, factor, unit } = this.editor.canvas.geometry;
    const sizing = name === "w" || name === "h";
    if (!Number.isFinite(value) || (sizing && value <= 0) || (!sizing && value < 0)) {
      input.setAttribute("aria-invalid", "true");
      this.warn(this.editor.texts[sizing ? "geometrySize" : "geometryPlace"].replace("%s", unit));
      return;
    }
    this.warn(null);
    input.removeAttribute("aria-invalid");
    const entries = this.editor.design.entries;
    const boxes = ids.map((i) => boxOf(entries[i]));
    const bounds = boundsOf(boxes);
    const along = name === "x" || name === "w" ? width : height;
    const percent = (value * factor * 100) / along;
    const typed = this.typedFor(ids, boxes);
    typed[name] = percent;
    const [start, size] = AXES[name];
    const span = typedSpan({ start: bounds[FIELDS[start]], size: bounds[FIELDS[size]] },
      { start: typed[start], size: typed[size] });
    const to = { ...bounds, [FIELDS[start]]: span.start, [FIELDS[size]]: span.size };
    const next = fitted(boxes, to).map((b) => clampBox(b));
    ids.forEach((i, k) => setBox(entries[i], next[k], { typed: true }));
    this.typed = { ids: ids.join(), boxes: JSON.stringify(ids.map((i) => boxOf(entries[i]))), values: typed };
    this.committed();
    // The other inputs follow (a width kept on the label moves X); this one keeps what was
    // typed while it has the focus, and shows the stored value once it is left. Where the
    // label's edge stopped the value short, it shows at once what was applied, and says why.
    const reached = boundsOf(next)[FIELDS[name]];
    const stopped = Math.abs(reached - percent) > 1e-4;
    this.show({ force: stopped });
    if (stopped) this.warn(this.editor.texts.geometryKept.replace("%s", input.value).replace("%u", unit));
  }

  // The values typed for these items so far, in percent by input; none once the selection or
  // its boxes changed in another way (a drag, a step back, another item).
  typedFor(ids, boxes) {
    const kept = this.typed;
    return kept && kept.ids === ids.join() && kept.boxes === JSON.stringify(boxes) ? { ...kept.values } : {};
  }

  applyTurn() {
    const value = this.turn.value;
    if (value === "") return;
    const entries = this.editor.design.entries;
    for (const i of this.items().filter((i) => this.directionOf(i))) {
      if (String(this.turnOf(i)) === value) continue;
      const entry = entries[i];
      if (!entry.form || typeof entry.form !== "object") entry.form = {};
      entry.form.direction = value;
    }
    this.committed();
  }

  warn(message) {
    this.error.hidden = !message;
    this.error.textContent = message || "";
  }
}
