// Arranging several boxes at once. Every box here is {left, top, width, height} in percent of
// the label, top-down, as the entries store them.

// The smallest box that holds all of `boxes`.
export function boundsOf(boxes) {
  const left = Math.min(...boxes.map((b) => b.left));
  const top = Math.min(...boxes.map((b) => b.top));
  const right = Math.max(...boxes.map((b) => b.left + b.width));
  const bottom = Math.max(...boxes.map((b) => b.top + b.height));
  return { left, top, width: right - left, height: bottom - top };
}

// How far `bounds` may move by (dx, dy) and stay on the label.
export function keptOnLabel(bounds, dx, dy) {
  return {
    dx: Math.min(Math.max(dx, -bounds.left), 100 - bounds.left - bounds.width),
    dy: Math.min(Math.max(dy, -bounds.top), 100 - bounds.top - bounds.height),
  };
}

const ALIGN = {
  left: (b, to) => ({ left: to.left }),
  centre: (b, to) => ({ left: to.left + (to.width - b.width) / 2 }),
  right: (b, to) => ({ left: to.left + to.width - b.width }),
  top: (b, to) => ({ top: to.top }),
  middle: (b, to) => ({ top: to.top + (to.height - b.height) / 2 }),
  bottom: (b, to) => ({ top: to.top + to.height - b.height }),
};
export const ALIGNMENTS = Object.keys(ALIGN);

// `boxes` aligned by `how` (a key of ALIGNMENTS): several to the edge or middle of their
// bounds, a single one to that of the label. Gives the boxes anew, in the same order.
export function aligned(boxes, how) {
  const to = boxes.length > 1 ? boundsOf(boxes) : { left: 0, top: 0, width: 100, height: 100 };
  return boxes.map((b) => ({ ...b, ...ALIGN[how](b, to) }));
}

// `boxes` spread across ("x") or down ("y") with equal room between each and the next; the
// outermost two stay where they are. Needs three boxes or more to change anything.
export function distributed(boxes, axis) {
  const [start, size] = axis === "x" ? ["left", "width"] : ["top", "height"];
  if (boxes.length < 3) return boxes.map((b) => ({ ...b }));
  const order = boxes.map((b, i) => i).sort((a, b) => boxes[a][start] - boxes[b][start] || a - b);
  const first = boxes[order[0]];
  const span = Math.max(...boxes.map((b) => b[start] + b[size])) - first[start];
  const filled = boxes.reduce((sum, b) => sum + b[size], 0);
  const gap = (span - filled) / (boxes.length - 1);
  const out = boxes.map((b) => ({ ...b }));
  let at = first[start];
  for (const i of order) {
    out[i][start] = at;
    at += boxes[i][size] + gap;
  }
  return out;
}

// The start and size of a span along one axis (left and width, or top and height) from values
// typed in, whichever came first: `typed` has `start` and `size` where they were typed, the
// span's own standing in for the rest. The size stays within the label, and the start where it
// keeps the whole span on it.
export function typedSpan(span, typed) {
  const size = Math.min(typed.size ?? span.size, 100);
  const start = Math.min(Math.max(typed.start ?? span.start, 0), 100 - size);
  return { start, size };
}

// `boxes` whose bounds are made `to` (a box): each keeps its place and size relative to the
// bounds, so that one box simply takes the new place and size.
export function fitted(boxes, to) {
  const from = boundsOf(boxes);
  const kx = from.width > 0 ? to.width / from.width : 1;
  const ky = from.height > 0 ? to.height / from.height : 1;
  return boxes.map((b) => ({
    left: to.left + (b.left - from.left) * kx,
    top: to.top + (b.top - from.top) * ky,
    width: b.width * kx,
    height: b.height * ky,
  }));
}

// The print order after the items at `selected` are restacked: the indices of a design of
// `length` entries in their new order. The one printed last lies on top. "front" and "back"
// take the selection to the top or the bottom, "up" and "down" past one item that is not
// selected; the selected items keep their order among themselves, and the label settings
// (index 0) stay first.
export function restacked(length, selected, how) {
  const chosen = new Set(selected.filter((i) => i > 0 && i < length));
  const order = Array.from({ length }, (_, i) => i);
  const items = order.slice(1);
  if (how === "front") return [0, ...items.filter((i) => !chosen.has(i)), ...items.filter((i) => chosen.has(i))];
  if (how === "back") return [0, ...items.filter((i) => chosen.has(i)), ...items.filter((i) => !chosen.has(i))];
  const swap = (k) => ([order[k], order[k + 1]] = [order[k + 1], order[k]]);
  if (how === "up") {
    for (let k = length - 2; k >= 1; k -= 1) if (chosen.has(order[k]) && !chosen.has(order[k + 1])) swap(k);
  } else if (how === "down") {
    for (let k = 2; k < length; k += 1) if (chosen.has(order[k]) && !chosen.has(order[k - 1])) swap(k - 1);
  }
  return order;
}
