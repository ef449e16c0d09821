// Small line drawings for the command kinds, drawn in the current text colour.
const PATHS = {
  field: "M5 6h14M12 6v13M9 19h6",
  price: "M4 12.5 11.5 5H19v7.5L11.5 20zM15.5 8.5h.01",
  multi: "M4 6h16M4 10h16M4 14h16M4 18h10",
  bar: "M4 5v14M7 5v14M9 5v14M12 5v14M16 5v14M18 5v14M20 5v14",
  box: "M4 5h16v14H4z",
  line: "M4 19 20 5",
  bitmap: "M4 5h16v14H4zM4 16l5-5 4 4 3-3 4 4M15.5 9h.01",
  bitmapGrid: "M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z",
  container: "M4 5h3M10 5h4M17 5h3v3M20 11v2M20 16v3h-3M14 19h-4M7 19H4v-3M4 13v-2M4 8V5",
  sublabel: "M3 4h18v16H3zM7 8h10v8H7z",
  input: "M4 20h4L19 9l-4-4L4 16zM13 7l4 4",
  "#Label": "M4 7h16v10H4zM7 10h6M7 13h4",
};
const OTHER = "M5 5h14v14H5zM9 9h6v6H9z";

export function icon(kind) {
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("class", "icon");
  const path = document.createElementNS("http://www.w3.org/2000/svg", "path");
  path.setAttribute("d", PATHS[kind] || OTHER);
  svg.append(path);
  return svg;
}
