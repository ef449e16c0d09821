// What is selected on the label: an ordered set of item indices (the order in which they were
// chosen) and one primary item, the last chosen, whose settings the property panel shows. No
// item selected stands for the label settings, index 0.
export class Selection {
  constructor() {
    this.items = [];
  }

  // The selected indices in the order they were chosen; the primary is the last.
  indices() {
    return [...this.items];
  }

  get primary() {
    return this.items.length ? this.items[this.items.length - 1] : 0;
  }

  get size() {
    return this.items.length;
  }

  has(index) {
    return this.items.includes(index);
  }

  // Only `index` (0: nothing but the label settings).
  only(index) {
    this.items = index > 0 ? [index] : [];
  }

  // `indices` in their order, the last of them primary.
  set(indices) {
    this.items = [...new Set(indices.filter((i) => i > 0))];
  }

  // Adds `index` as the primary, or takes it out when it is selected already.
  toggle(index) {
    if (index < 1) return;
    if (this.has(index)) this.items = this.items.filter((i) => i !== index);
    else this.items.push(index);
  }

  // The entry at `index` is gone: the ones after it move up by one.
  removed(index) {
    this.items = this.items.filter((i) => i !== index).map((i) => (i > index ? i - 1 : i));
  }

  // The entries at `a` and `b` changed places.
  swapped(a, b) {
    this.items = this.items.map((i) => (i === a ? b : i === b ? a : i));
  }

  // Keeps the indices that still name an entry of a design `length` entries long.
  within(length) {
    this.items = this.items.filter((i) => i < length);
  }
}
