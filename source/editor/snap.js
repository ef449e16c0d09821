// Snapping while a box is dragged or resized: its edges and middle go to the edges and middles
// of the other items and of the label, and to the lines of the grid where the grid is shown.
// Everything is in percent of the label; `reach` says how close (in percent, per axis) a line
// must be to catch an edge.

// The grid's step in each unit when the person has not chosen one.
const DEFAULT_STEP = { mm: 2, cm: 0.2, in: 0.1, pt: 6 };
const STORED = "dravo.designer.grid";

// {show, snap, steps: {unit: step}}: kept in this browser, for every design alike. Snapping is
// on unless switched off, whether the grid shows or not.
export function loadGrid() {
  let stored = {};
  try {
    stored = JSON.parse(localStorage.getItem(STORED) || "{}") || {};
  } catch {
    stored = {};
  }
  return { show: stored.show === true, snap: stored.snap !== false, steps: { ...DEFAULT_STEP, ...(stored.steps || {}) } };
}

export function saveGrid(grid) {
  try {
    localStorage.setItem(STORED, JSON.stringify(grid));
  } catch {
    // A browser that keeps nothing for the site uses the grid for this page only.
  }
}

// The lines an edge may snap to, per axis: {x: [{at, kind}], y: [...]}. `others` are the boxes
// that stay put; `grid` is {x, y} (the step in percent of the label) or null.
export function snapLines(others, grid) {
  const x = [0, 50, 100].map((at) => ({ at, kind: "label" }));
  const y = [0, 50, 100].map((at) => ({ at, kind: "label" }));
  for (const b of others) {
    x.push({ at: b.left, kind: "item" }, { at: b.left + b.width / 2, kind: "item" }, { at: b.left + b.width, kind: "item" });
    y.push({ at: b.top, kind: "item" }, { at: b.top + b.height / 2, kind: "item" }, { at: b.top + b.height, kind: "item" });
  }
  return { x, y, grid };
}

// The nearest line to any of `edges` (positions on one axis) within `reach`: {shift, at} to
// move the edges by, or null. Lines of items and of the label go before the grid's, so that
// an edge meets another item's exactly even where a grid line lies close by. Elsewhere a shown
// grid holds the first edge (the left or top one, or the one being dragged) on its lines.
function nearest(edges, lines, step, reach) {
  let best = null;
  for (const line of lines) {
    for (const edge of edges) {
      const d = line.at - edge;
      if (Math.abs(d) <= reach && (!best || Math.abs(d) < Math.abs(best.shift))) best = { shift: d, at: line.at };
    }
  }
  if (best || !step) return best;
  const at = Math.round(edges[0] / step) * step;
  return { shift: at - edges[0], at, grid: true };
}

// Where a guide is drawn: at a line of an item or of the label; the grid shows its own lines.
const guide = (g) => (g && !g.grid ? g.at : null);

// A moved box (or the bounds of several) snapped: the box moved onto the nearest lines, and
// the guides {x, y} where it met an item or the label (null on an axis where it did not).
export function snapMove(box, lines, reach) {
  const gx = nearest([box.left, box.left + box.width / 2, box.left + box.width], lines.x, lines.grid?.x, reach.x);
  const gy = nearest([box.top, box.top + box.height / 2, box.top + box.height], lines.y, lines.grid?.y, reach.y);
  return {
    box: { ...box, left: box.left + (gx ? gx.shift : 0), top: box.top + (gy ? gy.shift : 0) },
    guides: { x: guide(gx), y: guide(gy) },
  };
}

// A box resized by its edges named in `edge` ("n", "se", ...), with those edges snapped.
export function snapResize(box, edge, lines, reach, min = 0.5) {
  const across = snapSide(box.left, box.width, edge.includes("e"), edge.includes("w"), lines.x, lines.grid?.x, reach.x, min);
  const down = snapSide(box.top, box.height, edge.includes("s"), edge.includes("n"), lines.y, lines.grid?.y, reach.y, min);
  return {
    box: { left: across.start, top: down.start, width: across.size, height: down.size },
    guides: { x: across.guide, y: down.guide },
  };
}

// One axis of a resize: the far edge (right, bottom) or the near one (left, top) snapped, the
// other edge staying where it is.
function snapSide(start, size, far, near, lines, step, reach, min) {
  if (!far && !near) return { start, size, guide: null };
  const g = nearest([far ? start + size : start], lines, step, reach);
  if (!g) return { start, size, guide: null };
  const snapped = Math.max(far ? g.at - start : start + size - g.at, min);
  return { start: far ? start : start + size - snapped, size: snapped, guide: guide(g) };
}
