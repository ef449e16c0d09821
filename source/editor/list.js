// The list of the design's commands in print order, the label settings first: select one (or,
// with Ctrl or Shift, several), move it up or down, or delete it.
import { icon } from "./icons.js";

export class CommandList {
  // `hooks`: select(index, {toggle, range}), move(index, delta), remove(index).
  constructor(host, texts, hooks) {
    this.host = host;
    this.texts = texts;
    this.hooks = hooks;
    // A window made smaller, or a tablet turned, keeps the selected row in sight as well.
    new ResizeObserver(() => this.keepInSight(host.querySelector(".command-row.selected"))).observe(host);
  }

  // `selection` is the editor's Selection; its primary row is the current one.
  render(design, selection, name) {
    const selected = selection.primary;
    const focusedAction = this.host.contains(document.activeElement) ?
      [document.activeElement.dataset.action, Number(document.activeElement.dataset.index)] : null;
    const scrolled = this.host.scrollTop;
    this.host.replaceChildren();
    design.entries.forEach((entry, index) => {
      const li = document.createElement("li");
      li.className = "command-row";
      if (index === selected || selection.has(index)) li.classList.add("selected");
      const choose = this.button("select", index, (e) =>
        this.hooks.select(index, { toggle: e.ctrlKey || e.metaKey, range: e.shiftKey }));
      choose.className = "command-name";
      choose.setAttribute("aria-current", index === selected ? "true" : "false");
      choose.append(icon(entry.type));
      const label = document.createElement("span");
      label.textContent = index === 0 ? this.texts.labelSettings : name(entry, index);
      choose.append(label);
      const kindName = this.texts.kinds[entry.type] || entry.type;
      if (index > 0 && !label.textContent.startsWith(kindName)) {
        // "Field 1" says its kind already; a name of the person's own does not.
        const kind = document.createElement("span");
        kind.className = "command-kind";
        kind.textContent = kindName;
        choose.append(kind);
      } else if (index > 0) {
        choose.title = kindName;
      }
      li.append(choose);
      if (index > 0) {
        const what = label.textContent;
        li.append(
          this.tool("up", index, "↑", this.texts.moveUp, what, index > 1, () => this.hooks.move(index, -1)),
          this.tool("down", index, "↓", this.texts.moveDown, what, index < design.entries.length - 1, () => this.hooks.move(index, 1)),
          this.tool("delete", index, "×", this.texts.remove, what, true, () => this.hooks.remove(index)),
        );
      }
      this.host.append(li);
    });
    this.host.scrollTop = scrolled;
    this.keepInSight(this.host.children[selected]);
    if (focusedAction) {
      const [action, at] = focusedAction;
      // A moved command keeps the focus on its own row at its new place: on the same button
      // while it can go on moving that way, else on its name.
      const index = Math.min(this.lastMoveTo ?? at, design.entries.length - 1);
      const target = this.host.querySelector(`[data-action="${action}"][data-index="${index}"]:not(:disabled)`) ||
        this.host.querySelector(`[data-action="select"][data-index="${index}"]`);
      target?.focus();
    }
    this.lastMoveTo = undefined;
  }

  // The list scrolls in a box of its own: the row selected on the label comes into it, and
  // nothing else moves.
  keepInSight(row) {
    if (!row) return;
    const box = this.host.getBoundingClientRect();
    const at = row.getBoundingClientRect();
    if (at.top < box.top) this.host.scrollTop += at.top - box.top;
    else if (at.bottom > box.bottom) this.host.scrollTop += at.bottom - box.bottom;
  }

  button(action, index, onClick) {
    const b = document.createElement("button");
    b.type = "button";
    b.dataset.action = action;
    b.dataset.index = index;
    b.addEventListener("click", onClick);
    return b;
  }

  tool(action, index, glyph, label, what, enabled, onClick) {
    const b = this.button(action, index, onClick);
    b.className = action === "delete" ? "command-tool danger-tool" : "command-tool";
    b.disabled = !enabled;
    b.title = label;
    b.setAttribute("aria-label", `${label}: ${what}`);
    b.textContent = glyph;
    return b;
  }
}
