// The menus of the site's header. Each is a disclosure that the browser opens by click, tap,
// Enter or Space; here one open menu closes the others, and Escape or a click elsewhere closes
// it, with the keyboard focus back on its heading.
const menus = [...document.querySelectorAll("header details.nav-menu")];

for (const menu of menus) {
  menu.addEventListener("toggle", () => {
    if (!menu.open) return;
    for (const other of menus) if (other !== menu) other.open = false;
  });
}

document.addEventListener("keydown", (event) => {
  if (event.key !== "Escape") return;
  const open = menus.find((menu) => menu.open);
  if (!open) return;
  open.open = false;
  open.querySelector("summary").focus();
});

document.addEventListener("pointerdown", (event) => {
  for (const menu of menus) if (menu.open && !menu.contains(event.target)) menu.open = false;
});
