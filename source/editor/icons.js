// Small line drawings for the command kinds and the designer's tools, drawn in the current
// text colour.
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
  cut: "M9 14.5 19 4M15 14.5 5 4M7 21a3 3 0 1 1 0-6 3 3 0 0 1 0 6zM17 21a3 3 0 1 1 0-6 3 3 0 0 1 0 6z",
  copy: "M9 8h11v13H9zM5 17V3h11",
  paste: "M9 5H5v16h14V5h-4M9 3h6v4H9z",
  duplicate: "M3 3h11v11H3zM10 10h11v11H10zM15.5 13v5M13 15.5h5",
  "align-left": "M4 3v18M8 6h12v4H8zM8 14h7v4H8z",
  "align-centre": "M12 3v18M5 6h14v4H5zM8.5 14h7v4h-7z",
  "align-right": "M20 3v18M4 6h12v4H4zM9 14h7v4H9z",
  "align-top": "M3 4h18M6 8h4v12H6zM14 8h4v7h-4z",
  "align-middle": "M3 12h18M6 5h4v14H6zM14 8.5h4v7h-4z",
  "align-bottom": "M3 20h18M6 4h4v12H6zM14 9h4v7h-4z",
  "distribute-x": "M3 3v18M21 3v18M10 7h4v10h-4z",
  "distribute-y": "M3 3h18M3 21h18M7 10h10v4H7z",
  "order-front": "M4 4h10v10H4zM10 10h10v10H10",
  "order-up": "M12 20V6M6 11l6-6 6 6M5 3h14",
  "order-down": "M12 4v14M6 13l6 6 6-6M5 21h14",
  "order-back": "M10 10h10v10H10zM4 14V4h10",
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
