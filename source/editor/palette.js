// The palette: one button per command kind that may be added, in the server's order.
import { icon } from "./icons.js";

export function buildPalette(host, commands, texts, add) {
  host.replaceChildren();
  for (const command of commands) {
    if (command.type === "#Label") continue;
    const b = document.createElement("button");
    b.type = "button";
    b.className = "palette-item";
    b.dataset.kind = command.type;
    // The name is said on pointing too, for where the palette shows its icons only.
    b.title = command.title || command.name || command.type;
    b.append(icon(command.type));
    const name = document.createElement("span");
    name.textContent = command.name || command.type;
    b.append(name);
    const hidden = document.createElement("span");
    hidden.className = "visually-hidden";
    hidden.textContent = " " + texts.addHint;
    b.append(hidden);
    b.addEventListener("click", () => add(command.type));
    host.append(b);
  }
}
