// The label at its true proportions: the server's rendering as the picture, and above it one
// transparent box per command, placed from the command's position, which the person selects,
// drags and resizes with a mouse, a finger or the arrow keys.
import { boxOf, clampBox, setBox } from "./model.js";

const EDGES = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];
const CSS_PX_PER_PT = 96 / 72;
// One arrow key press moves by half a millimetre, with Shift by five.
const STEP_PT = 72 / 25.4 / 2;

export class LabelCanvas {
  // `design` is the Design being edited; `hooks` has select(index), changed(index, key) for an
  // edit in progress, committed(key) once it is done, and remove(index).
  constructor(stage, design, texts, hooks) {
    this.stage = stage;
    this.design = design;
    this.texts = texts;
    this.hooks = hooks;
    this.zoom = "fit";
    this.geometry = { width: 612, height: 792, unit: "pt", factor: 1 };
    this.selected = 0;
    this.fault = -1;

    this.sheet = stage.querySelector(".label-sheet");
    this.background = this.sheet.querySelector(".label-background");
    this.picture = this.sheet.querySelector(".label-picture");
    this.layer = this.sheet.querySelector(".label-boxes");
    this.sheet.addEventListener("pointerdown", (e) => {
      if (e.target === this.sheet || e.target === this.layer || e.target === this.picture)
        this.hooks.select(0);
    });
    // The sheet is sized in the next frame, not within the observer's own round: resizing it
    // there would make the browser report a loop of undelivered notifications as a page error.
    new ResizeObserver(() => requestAnimationFrame(() => this.zoom === "fit" && this.fit())).observe(stage);
    window.addEventListener("resize", () => this.zoom === "fit" && this.fit());
  }

  setDesign(design) {
    this.design = design;
  }

  setGeometry(geometry) {
    this.geometry = geometry;
    this.fit();
  }

  setZoom(zoom) {
    this.zoom = zoom;
    this.fit();
  }

  // The sheet's size in CSS pixels: the chosen zoom, or as large as the stage allows.
  fit() {
    const { width, height } = this.geometry;
    let scale;
    if (this.zoom === "fit") {
      // The stage's width is the layout's. Its height is the layout's too where the designer
      // fills the window; elsewhere it follows the label, so only the window bounds it.
      const across = Math.max(this.stage.clientWidth - 48, 120);
      const filled = getComputedStyle(this.stage).getPropertyValue("--fill-height").trim() === "1";
      const room = filled ? this.stage.clientHeight : window.innerHeight * 0.7;
      const down = Math.max(room - 48, 120);
      scale = Math.min(across / width, down / height);
    } else {
      scale = Number(this.zoom) * CSS_PX_PER_PT;
    }
    this.scale = scale;
    this.sheet.style.width = `${Math.round(width * scale)}px`;
    this.sheet.style.height = `${Math.round(height * scale)}px`;
    this.sheet.style.setProperty("--label-ratio", `${width} / ${height}`);
  }

  // Dots per inch at which the server's picture matches the screen sharply.
  pictureDpi() {
    const dpi = (this.scale || 1) * 72 * (window.devicePixelRatio || 1);
    return Math.round(Math.min(Math.max(dpi, 36), 600));
  }

  setPicture(url) {
    if (url) this.picture.src = url;
    else this.picture.removeAttribute("src");
  }

  // Marks the box of the entry at `index` as the one the label cannot be drawn for; -1 none.
  setFault(index) {
    this.fault = index;
    for (const el of this.layer.children) el.classList.toggle("at-fault", Number(el.dataset.index) === index);
  }

  setBackground(url) {
    this.background.hidden = !url;
    if (url) this.background.src = url;
    else this.background.removeAttribute("src");
  }

  // Brings the boxes up to date after an edit, an undo or a change of selection. A box that
  // stays keeps its element, so that a drag or the keyboard focus on it goes on undisturbed.
  render(selected) {
    this.selected = selected;
    const kept = new Map([...this.layer.children].map((el) => [Number(el.dataset.index), el]));
    let at = 0;
    this.design.entries.forEach((entry, index) => {
      if (index === 0 || !entry.position) return;
      let el = kept.get(index);
      kept.delete(index);
      if (!el) el = this.box(index);
      this.update(el, entry, index);
      if (this.layer.children[at] !== el) this.layer.insertBefore(el, this.layer.children[at] || null);
      at += 1;
    });
    for (const el of kept.values()) el.remove();
  }

  name(entry, index) {
    return (entry.form && entry.form.name) || `${this.texts.kinds[entry.type] || entry.type} ${index}`;
  }

  // A new box; what it shows comes from `update`, and its handlers read its index when they run.
  box(index) {
    const el = document.createElement("div");
    el.className = "label-box";
    el.dataset.index = index;
    el.tabIndex = 0;
    el.setAttribute("role", "button");
    el.setAttribute("aria-roledescription", this.texts.boxRole);
    const tag = document.createElement("span");
    tag.className = "label-box-name";
    el.append(tag);
    for (const edge of EDGES) {
      const handle = document.createElement("span");
      handle.className = `handle handle-${edge}`;
      handle.dataset.edge = edge;
      el.append(handle);
    }
    const at = () => Number(el.dataset.index);
    el.addEventListener("pointerdown", (e) => this.startDrag(e, el, at()));
    el.addEventListener("keydown", (e) => this.key(e, at()));
    el.addEventListener("focus", () => at() !== this.selected && this.hooks.select(at(), { keepFocus: true }));
    return el;
  }

  update(el, entry, index) {
    el.dataset.index = index;
    el.classList.toggle("is-container", entry.type === "container");
    el.classList.toggle("at-fault", index === this.fault);
    const selected = index === this.selected;
    el.classList.toggle("selected", selected);
    el.setAttribute("aria-pressed", String(selected));
    el.querySelector(".label-box-name").textContent = this.name(entry, index);
    this.place(el, entry);
  }

  place(el, entry) {
    const b = boxOf(entry);
    Object.assign(el.style, { left: `${b.left}%`, top: `${b.top}%`, width: `${b.width}%`, height: `${b.height}%` });
    el.setAttribute("aria-label", `${this.name(entry, Number(el.dataset.index))}, ${this.describe(b)}`);
  }

  // "x 5.0, y 5.0, 40.0 × 15.0 mm": the box in the label's own unit.
  describe(b) {
    const { width, height, unit } = this.geometry;
    const f = (v, ref) => this.length((v * ref) / 100);
    return `x ${f(b.left, width)}, y ${f(b.top, height)}, ${f(b.width, width)} × ${f(b.height, height)} ${unit}`;
  }

  // A length in points, written in the label's unit as the page's language writes numbers.
  length(points) {
    const { unit, factor } = this.geometry;
    const digits = unit === "pt" ? 0 : unit === "mm" ? 1 : 2;
    this.numbers ||= {};
    this.numbers[digits] ||= new Intl.NumberFormat(document.documentElement.lang || undefined, {
      minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: false });
    return this.numbers[digits].format(points / factor);
  }

  startDrag(e, el, index) {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    if (index !== this.selected) this.hooks.select(index, { keepFocus: true });
    el.focus({ preventScroll: true });
    const entry = this.design.entries[index];
    const edge = e.target.dataset.edge || "";
    const start = { x: e.clientX, y: e.clientY, box: boxOf(entry) };
    const rect = this.sheet.getBoundingClientRect();
    let moved = false;
    // The layer holds the capture: selecting may have drawn the box anew under the pointer.
    const layer = this.layer;
    try {
      layer.setPointerCapture(e.pointerId);
    } catch {
      // a pointer that is gone already: the drag ends with its pointerup
    }
    const move = (ev) => {
      if (ev.pointerId !== e.pointerId) return;
      const dx = ((ev.clientX - start.x) / rect.width) * 100;
      const dy = ((ev.clientY - start.y) / rect.height) * 100;
      if (!moved && Math.abs(ev.clientX - start.x) + Math.abs(ev.clientY - start.y) < 3) return;
      moved = true;
      setBox(entry, edge ? resized(start.box, edge, dx, dy) : clampBox({ ...start.box, left: start.box.left + dx, top: start.box.top + dy }));
      this.place(el, entry);
      this.hooks.changed(index);
    };
    const end = (ev) => {
      if (ev.pointerId !== e.pointerId) return;
      layer.removeEventListener("pointermove", move);
      layer.removeEventListener("pointerup", end);
      layer.removeEventListener("pointercancel", end);
      // Each drag is one step of the history of its own.
      if (moved) this.hooks.committed(null);
    };
    layer.addEventListener("pointermove", move);
    layer.addEventListener("pointerup", end);
    layer.addEventListener("pointercancel", end);
  }

  key(e, index) {
    const entry = this.design.entries[index];
    const arrows = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    if (e.key in arrows) {
      e.preventDefault();
      const [sx, sy] = arrows[e.key];
      const step = STEP_PT * (e.shiftKey ? 10 : 1);
      const dx = (sx * step * 100) / this.geometry.width;
      const dy = (sy * step * 100) / this.geometry.height;
      const b = boxOf(entry);
      // Ctrl (or Cmd) with an arrow changes the size: right and down make it larger.
      const next = e.ctrlKey || e.metaKey ?
        resized(b, "se", dx, dy) : clampBox({ ...b, left: b.left + dx, top: b.top + dy });
      setBox(entry, next);
      this.place(e.currentTarget, entry);
      this.hooks.changed(index);
      this.hooks.committed(`position:${index}`);
    } else if (e.key === "Delete" || e.key === "Backspace") {
      e.preventDefault();
      this.hooks.remove(index);
    } else if (e.key === "Escape") {
      this.hooks.select(0);
    }
  }
}

// A box whose edges named in `edge` ("n", "se", ...) moved by dx, dy percent.
function resized(b, edge, dx, dy) {
  let { left, top, width, height } = b;
  const min = 0.5;
  if (edge.includes("w")) {
    const d = Math.min(Math.max(dx, -left), width - min);
    left += d;
    width -= d;
  }
  if (edge.includes("e")) width = Math.min(Math.max(width + dx, min), 100 - left);
  if (edge.includes("n")) {
    const d = Math.min(Math.max(dy, -top), height - min);
    top += d;
    height -= d;
  }
  if (edge.includes("s")) height = Math.min(Math.max(height + dy, min), 100 - top);
  return { left, top, width, height };
}
