// The label at its true proportions: the server's rendering as the picture, and above it one
// transparent box per command, placed from the command's position, which the person selects,
// drags and resizes with a mouse, a finger or the arrow keys. Several may be selected and moved
// together; a drag snaps to the other items, the label and the grid, and says where by guides.
import { boundsOf, fitted, keptOnLabel } from "./arrange.js";
import { boxOf, clampBox, setBox } from "./model.js";
import { Rulers } from "./rulers.js";
import { snapLines, snapMove, snapResize } from "./snap.js";

const EDGES = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];
const CSS_PX_PER_PT = 96 / 72;
// One arrow key press moves by a step in the label's unit (half a millimetre, a hundredth of
// an inch, a point), with Shift by ten.
const NUDGE = { mm: 0.5, cm: 0.05, in: 0.01, pt: 1 };
// How close in CSS pixels an edge must come to a line to snap to it.
const SNAP_PX = 6;
// A press that moves less than this is a click, and a click this close to the last one is at
// the same spot.
const CLICK_PX = 4;
// Grid lines closer than this on the screen are drawn for every second, fifth, ... step only.
const GRID_MIN_PX = 8;

export class LabelCanvas {
  // `design` is the Design being edited, `selection` the editor's Selection; `hooks` has
  // select(index, options) for only that item, setSelection(indices, options), changed() for an
  // edit in progress, committed(key) once it is done, remove() of the selection, grid()
  // giving {show, step, snap} with the step in the label's unit, edit(index) for a double-click on an item and
  // blank(entry), true where an item would print nothing.
  constructor(stage, design, selection, texts, hooks) {
    this.stage = stage;
    this.design = design;
    this.selection = selection;
    this.texts = texts;
    this.hooks = hooks;
    this.zoom = "fit";
    this.geometry = { width: 612, height: 792, unit: "pt", factor: 1 };
    this.fault = -1;
    this.lastClick = null;
    this.pickedBefore = null;

    this.sheet = stage.querySelector(".label-sheet");
    this.background = this.sheet.querySelector(".label-background");
    this.picture = this.sheet.querySelector(".label-picture");
    this.layer = this.sheet.querySelector(".label-boxes");
    this.gridLayer = this.sheet.querySelector(".label-grid");
    this.guides = { x: this.sheet.querySelector(".guide-x"), y: this.sheet.querySelector(".guide-y") };
    this.frame = this.sheet.querySelector(".label-frame");
    this.rulers = new Rulers(this.sheet);
    this.bounds = this.groupFrame();
    stage.addEventListener("pointerdown", (e) => this.press(e));
    stage.addEventListener("click", (e) => this.clickedOn(e));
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
      // The stage's padding is the margin kept around the label, where the rulers lie.
      const style = getComputedStyle(this.stage);
      const pad = (a, b) => (parseFloat(style.getPropertyValue(a)) || 0) + (parseFloat(style.getPropertyValue(b)) || 0);
      const across = Math.max(this.stage.clientWidth - pad("padding-left", "padding-right"), 120);
      const filled = style.getPropertyValue("--fill-height").trim() === "1";
      const room = filled ? this.stage.clientHeight : window.innerHeight * 0.7;
      const down = Math.max(room - pad("padding-top", "padding-bottom"), 120);
      scale = Math.min(across / width, down / height);
    } else {
      scale = Number(this.zoom) * CSS_PX_PER_PT;
    }
    this.scale = scale;
    this.sheet.style.width = `${Math.round(width * scale)}px`;
    this.sheet.style.height = `${Math.round(height * scale)}px`;
    this.sheet.style.setProperty("--label-ratio", `${width} / ${height}`);
    this.drawGrid();
    this.drawRulers();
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

  // ---- the grid and the rulers ----

  // The grid's step in percent of the label across and down, or null where it is hidden.
  gridStep() {
    const { show, step } = this.hooks.grid();
    if (!show || !(step > 0)) return null;
    const points = step * this.geometry.factor;
    return { x: (points * 100) / this.geometry.width, y: (points * 100) / this.geometry.height };
  }

  drawGrid() {
    const step = this.gridStep();
    this.gridLayer.hidden = !step;
    if (!step) return;
    let px = this.hooks.grid().step * this.geometry.factor * this.scale;
    let every = 1;
    while (px * every < GRID_MIN_PX) every *= every === 1 ? 2 : every === 2 ? 2.5 : 2;
    px *= every;
    this.gridLayer.style.backgroundSize = `${px}px ${px}px`;
  }

  drawRulers() {
    const ids = this.selection.indices().filter((i) => this.design.entries[i]?.position);
    const extent = ids.length ? boundsOf(ids.map((i) => boxOf(this.design.entries[i]))) : null;
    this.rulers.draw(this.geometry, this.scale, extent, (v) => this.format(v, false));
  }

  // ---- the boxes ----

  // The frame around several selected items, whose handles resize them as one.
  groupFrame() {
    const frame = document.createElement("div");
    frame.className = "selection-bounds";
    frame.hidden = true;
    for (const edge of EDGES) {
      const handle = document.createElement("span");
      handle.className = `handle handle-${edge}`;
      handle.dataset.edge = edge;
      frame.append(handle);
    }
    this.sheet.append(frame);
    return frame;
  }

  // The selected items on the label, in print order.
  placed() {
    return this.selection.indices().filter((i) => this.design.entries[i]?.position).sort((a, b) => a - b);
  }

  drawBounds() {
    const ids = this.placed();
    const many = ids.length > 1;
    this.bounds.hidden = !many;
    this.layer.classList.toggle("many", many);
    if (!many) return;
    const b = boundsOf(ids.map((i) => boxOf(this.design.entries[i])));
    Object.assign(this.bounds.style, { left: `${b.left}%`, top: `${b.top}%`, width: `${b.width}%`, height: `${b.height}%` });
  }

  // Brings the boxes up to date after an edit, an undo or a change of selection. A box that
  // stays keeps its element, so that a drag or the keyboard focus on it goes on undisturbed.
  render() {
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
    this.drawBounds();
    this.drawRulers();
  }

  boxElement(index) {
    return this.layer.querySelector(`[data-index="${index}"]`);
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
    el.addEventListener("keydown", (e) => this.key(e, at()));
    el.addEventListener("focus", () => !this.selection.has(at()) && this.hooks.select(at(), { keepFocus: true }));
    return el;
  }

  update(el, entry, index) {
    el.dataset.index = index;
    el.classList.toggle("is-container", entry.type === "container");
    el.classList.toggle("at-fault", index === this.fault);
    el.classList.toggle("is-blank", this.hooks.blank(entry));
    const selected = this.selection.has(index);
    el.classList.toggle("selected", selected);
    el.classList.toggle("primary", index === this.selection.primary);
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
    return this.format(points / this.geometry.factor);
  }

  // A length in the label's unit as the page's language writes it, to the unit's usual digits;
  // not `fixed`, without trailing zeros. `exact` allows one digit more, as far as a person
  // types a length (30.25 mm, 1.125 in, 100.4 pt), so that a typed value reads back whole.
  format(value, fixed = true, exact = false) {
    const { unit } = this.geometry;
    const digits = unit === "pt" ? 0 : unit === "mm" ? 1 : 2;
    const key = `${digits}:${fixed}:${exact}`;
    this.numbers ||= {};
    this.numbers[key] ||= new Intl.NumberFormat(document.documentElement.lang || undefined, {
      minimumFractionDigits: fixed ? digits : 0, maximumFractionDigits: digits + (exact ? 1 : 0), useGrouping: false });
    return this.numbers[key].format(value);
  }

  // The items whose boxes hold the point `p` (percent of the label), the topmost first: the
  // one printed last lies over the others.
  hits(p) {
    const out = [];
    this.design.entries.forEach((entry, index) => {
      if (index === 0 || !entry.position) return;
      const b = boxOf(entry);
      // A line may be a hair high: it is caught within a few pixels of it.
      const sx = ((CLICK_PX / 2) * 100) / (this.sheetRect.width || 1);
      const sy = ((CLICK_PX / 2) * 100) / (this.sheetRect.height || 1);
      const padX = b.width < 2 * sx ? sx : 0;
      const padY = b.height < 2 * sy ? sy : 0;
      if (p.x >= b.left - padX && p.x <= b.left + b.width + padX && p.y >= b.top - padY && p.y <= b.top + b.height + padY)
        out.push(index);
    });
    return out.reverse();
  }

  // ---- the pointer ----

  // A press on the stage: on a handle of the primary item it resizes that, on an item it picks
  // and drags, on an empty spot it draws a frame that selects what lies inside it.
  press(e) {
    if (e.button !== 0 || e.target.closest("button, .label-fault, .inplace-editor")) return;
    // The stage's own scroll bars are not the stage.
    if (e.target === this.stage && (e.offsetX >= this.stage.clientWidth || e.offsetY >= this.stage.clientHeight)) return;
    e.preventDefault();
    // The press keeps the focus from moving by itself: an input typed into is left, and applies
    // what it holds, as on any other click; so is a text being edited on the label.
    const active = document.activeElement;
    if (!this.stage.contains(active) || active?.classList.contains("inplace-editor")) active?.blur?.();
    this.sheetRect = this.sheet.getBoundingClientRect();
    const rect = this.sheetRect;
    const point = { x: ((e.clientX - rect.left) / rect.width) * 100, y: ((e.clientY - rect.top) / rect.height) * 100 };
    const edge = e.target.dataset?.edge || "";
    if (edge && e.target.parentElement === this.bounds) return this.track(e, { group: this.placed(), edge });
    const handleOf = edge && Number(e.target.closest(".label-box")?.dataset.index);
    const adding = e.shiftKey || e.ctrlKey || e.metaKey;
    const hits = this.hits(point);
    if (edge && handleOf === this.selection.primary) return this.track(e, { resize: handleOf, edge });
    if (adding) {
      if (!hits.length) return this.track(e, { frame: point, adding });
      this.hooks.toggle(hits[0]);
      this.boxElement(this.selection.primary)?.focus({ preventScroll: true });
      return;
    }
    if (!hits.length) return this.track(e, { frame: point });
    const grabbed = hits.some((i) => this.selection.has(i));
    if (!grabbed) this.hooks.select(hits[0], { keepFocus: true });
    const primary = grabbed ? hits.find((i) => this.selection.has(i)) : hits[0];
    this.boxElement(grabbed ? this.selection.primary : primary)?.focus({ preventScroll: true });
    this.track(e, { move: this.selection.indices(), hits, grabbed, point });
  }

  // Follows one pointer from its press to its release. `what` is {resize, edge}, {move, hits,
  // grabbed, point} or {frame, adding}.
  track(e, what) {
    const rect = this.sheetRect;
    const start = { x: e.clientX, y: e.clientY };
    const starting = new Map();
    for (const i of what.move || what.group || (what.resize ? [what.resize] : []))
      starting.set(i, boxOf(this.design.entries[i]));
    let moved = false;
    // The stage holds the capture: selecting may have drawn the box anew under the pointer.
    const stage = this.stage;
    try {
      stage.setPointerCapture(e.pointerId);
    } catch {
      // a pointer that is gone already: the drag ends with its pointerup
    }
    const move = (ev) => {
      if (ev.pointerId !== e.pointerId) return;
      if (!moved && Math.abs(ev.clientX - start.x) + Math.abs(ev.clientY - start.y) < CLICK_PX - 1) return;
      moved = true;
      const dx = ((ev.clientX - start.x) / rect.width) * 100;
      const dy = ((ev.clientY - start.y) / rect.height) * 100;
      // Alt drags without snapping, as does a switched off snap.
      const snap = !ev.altKey && this.hooks.grid().snap;
      if (what.frame) this.drawFrame(what.frame, { x: what.frame.x + dx, y: what.frame.y + dy });
      else if (what.group) this.resizeGroup(starting, what.edge, dx, dy, snap);
      else if (what.resize) this.resizeBy(what.resize, what.edge, starting.get(what.resize), dx, dy, snap);
      else this.moveBy(starting, dx, dy, snap);
    };
    const end = (ev) => {
      if (ev.pointerId !== e.pointerId) return;
      stage.removeEventListener("pointermove", move);
      stage.removeEventListener("pointerup", end);
      stage.removeEventListener("pointercancel", end);
      this.showGuides({ x: null, y: null });
      if (what.frame) this.endFrame(what, moved, ev);
      else if (moved) this.hooks.committed(null); // each drag is one step of the history of its own
      // A click is taken once the browser says whether it was the second of a double-click.
      else if (what.move) this.pendingClick = { what, at: start, last: this.lastClick };
      if (!what.frame) this.lastClick = moved ? null : start;
    };
    stage.addEventListener("pointermove", move);
    stage.addEventListener("pointerup", end);
    stage.addEventListener("pointercancel", end);
  }

  // The browser's click that ends a press without a drag. The second click of a double-click
  // keeps the item the first one picked and edits it.
  clickedOn(e) {
    const pending = this.pendingClick;
    this.pendingClick = null;
    if (!pending) return;
    if (e.detail >= 2) {
      // The first click of a double-click at the spot of an earlier click went on to the item
      // below; the double-click is meant for the item that was selected before it.
      const item = this.pickedBefore ?? this.selection.primary;
      this.pickedBefore = null;
      this.lastClick = null;
      if (item !== this.selection.primary) {
        this.hooks.select(item, { keepFocus: true });
        this.boxElement(item)?.focus({ preventScroll: true });
      }
      if (item > 0) this.hooks.edit(item);
      return;
    }
    this.pickedBefore = null;
    this.clicked(pending.what, pending.at, pending.last);
  }

  // A click on items without a drag: the topmost is picked, and a click at the same spot as
  // the one before picks the item below the one picked then, round again after the lowest.
  clicked({ hits, grabbed }, at, last) {
    const again = last && Math.abs(last.x - at.x) <= CLICK_PX && Math.abs(last.y - at.y) <= CLICK_PX;
    const current = hits.indexOf(this.selection.primary);
    let pick = hits[0];
    if (again && current >= 0) {
      pick = hits[(current + 1) % hits.length];
      this.pickedBefore = this.selection.primary;
    } else if (!grabbed) return;
    this.hooks.select(pick, { keepFocus: true });
    this.boxElement(pick)?.focus({ preventScroll: true });
  }

  // The selected items moved together by (dx, dy) percent from where they started, kept on
  // the label and, with `snap`, snapped by the bounds of them all.
  moveBy(starting, dx, dy, snap) {
    const boxes = [...starting.values()];
    const from = boundsOf(boxes);
    let d = keptOnLabel(from, dx, dy);
    let guides = { x: null, y: null };
    if (snap) {
      const moved = { ...from, left: from.left + d.dx, top: from.top + d.dy };
      const snapped = snapMove(moved, this.lines(starting), this.reach());
      d = keptOnLabel(from, snapped.box.left - from.left, snapped.box.top - from.top);
      guides = snapped.guides;
    }
    for (const [index, b] of starting) {
      const entry = this.design.entries[index];
      setBox(entry, { ...b, left: b.left + d.dx, top: b.top + d.dy });
      const el = this.boxElement(index);
      if (el) this.place(el, entry);
    }
    this.drawBounds();
    this.showGuides(guides);
    this.hooks.changed();
  }

  resizeBy(index, edge, b, dx, dy, snap) {
    let next = resized(b, edge, dx, dy);
    let guides = { x: null, y: null };
    if (snap) {
      const snapped = snapResize(next, edge, this.lines(new Map([[index, b]])), this.reach());
      next = clampBox(snapped.box);
      guides = snapped.guides;
    }
    const entry = this.design.entries[index];
    setBox(entry, next);
    const el = this.boxElement(index);
    if (el) this.place(el, entry);
    this.showGuides(guides);
    this.hooks.changed();
  }

  // The selected items scaled as one by a handle of the frame around them: each keeps its
  // place and size relative to the others, as with a typed width or height.
  resizeGroup(starting, edge, dx, dy, snap) {
    const from = boundsOf([...starting.values()]);
    let next = resized(from, edge, dx, dy);
    let guides = { x: null, y: null };
    if (snap) {
      const snapped = snapResize(next, edge, this.lines(starting), this.reach());
      next = clampBox(snapped.box);
      guides = snapped.guides;
    }
    const boxes = fitted([...starting.values()], next);
    [...starting.keys()].forEach((index, k) => {
      const entry = this.design.entries[index];
      setBox(entry, clampBox(boxes[k], 0.01));
      const el = this.boxElement(index);
      if (el) this.place(el, entry);
    });
    this.drawBounds();
    this.showGuides(guides);
    this.hooks.changed();
  }

  // What the items not being moved, the label and the grid offer to snap to.
  lines(moving) {
    const others = [];
    this.design.entries.forEach((entry, index) => {
      if (index > 0 && entry.position && !moving.has(index)) others.push(boxOf(entry));
    });
    return snapLines(others, this.gridStep());
  }

  reach() {
    return { x: (SNAP_PX * 100) / this.sheetRect.width, y: (SNAP_PX * 100) / this.sheetRect.height };
  }

  showGuides({ x, y }) {
    this.guides.x.hidden = x === null;
    this.guides.y.hidden = y === null;
    if (x !== null) this.guides.x.style.left = `${x}%`;
    if (y !== null) this.guides.y.style.top = `${y}%`;
  }

  drawFrame(a, b) {
    const box = frameBox(a, b);
    this.frame.hidden = false;
    Object.assign(this.frame.style, { left: `${box.left}%`, top: `${box.top}%`, width: `${box.width}%`, height: `${box.height}%` });
  }

  // A frame drawn selects every item wholly inside it (with Shift or Ctrl, adds them); a click
  // on an empty spot selects the label settings.
  endFrame({ frame, adding }, moved, ev) {
    this.frame.hidden = true;
    if (!moved) {
      if (!adding) this.hooks.select(0);
      return;
    }
    const rect = this.sheetRect;
    const box = frameBox(frame, {
      x: ((ev.clientX - rect.left) / rect.width) * 100, y: ((ev.clientY - rect.top) / rect.height) * 100 });
    const inside = [];
    this.design.entries.forEach((entry, index) => {
      if (index === 0 || !entry.position) return;
      const b = boxOf(entry);
      if (b.left >= box.left && b.top >= box.top && b.left + b.width <= box.left + box.width &&
          b.top + b.height <= box.top + box.height) inside.push(index);
    });
    const chosen = adding ? [...this.selection.indices().filter((i) => !inside.includes(i)), ...inside] : inside;
    this.hooks.setSelection(chosen);
    if (chosen.length) this.boxElement(this.selection.primary)?.focus({ preventScroll: true });
  }

  // ---- the keyboard ----

  // The arrow keys move the selection (the focused item with it), Ctrl and an arrow change the
  // size of each; Delete removes them all.
  key(e, index) {
    const arrows = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    if (e.key in arrows) {
      e.preventDefault();
      if (!this.selection.has(index)) this.hooks.select(index, { keepFocus: true });
      const [sx, sy] = arrows[e.key];
      const { unit, factor } = this.geometry;
      const points = unit in NUDGE ? NUDGE[unit] * factor : NUDGE.mm * (72 / 25.4);
      const step = points * (e.shiftKey ? 10 : 1);
      const dx = (sx * step * 100) / this.geometry.width;
      const dy = (sy * step * 100) / this.geometry.height;
      const ids = this.selection.indices().filter((i) => this.design.entries[i]?.position);
      const boxes = new Map(ids.map((i) => [i, boxOf(this.design.entries[i])]));
      if (e.ctrlKey || e.metaKey) {
        // Ctrl (or Cmd) with an arrow changes the size: right and down make it larger.
        for (const [i, b] of boxes) setBox(this.design.entries[i], resized(b, "se", dx, dy));
      } else {
        const d = keptOnLabel(boundsOf([...boxes.values()]), dx, dy);
        for (const [i, b] of boxes) setBox(this.design.entries[i], { ...b, left: b.left + d.dx, top: b.top + d.dy });
      }
      for (const i of ids) this.place(this.boxElement(i), this.design.entries[i]);
      this.drawBounds();
      this.hooks.changed();
      this.hooks.committed(`position:${ids.join(",")}`);
    } else if (e.key === "Delete" || e.key === "Backspace") {
      e.preventDefault();
      if (!this.selection.has(index)) this.hooks.select(index, { keepFocus: true });
      this.hooks.remove();
    } else if (e.key === "Escape") {
      this.hooks.select(0);
    } else if (e.key === "Enter" || e.key === "F2") {
      // What a double-click does, from the keyboard: the item's text is edited.
      e.preventDefault();
      this.hooks.edit(index);
    }
  }
}

function frameBox(a, b) {
  const clamp = (v) => Math.min(Math.max(v, 0), 100);
  const left = clamp(Math.min(a.x, b.x));
  const top = clamp(Math.min(a.y, b.y));
  return { left, top, width: clamp(Math.max(a.x, b.x)) - left, height: clamp(Math.max(a.y, b.y)) - top };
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
