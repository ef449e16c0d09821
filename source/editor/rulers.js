// The rulers along the top and the left of the label, in the label's unit: a numbered mark at
// a round length at least NUMBERED_PX apart, finer marks between, and the extent of the
// selection shaded.
const NUMBERED_PX = 48;
const ROUND = [1, 2, 5];
const THICK = 18;

export class Rulers {
  constructor(sheet) {
    this.across = ruler(sheet, "ruler ruler-across");
    this.down = ruler(sheet, "ruler ruler-down");
  }

  // `geometry` as labelGeometry gives it, `scale` CSS pixels a point, `extent` the selection's
  // bounds in percent or null, `format` a length in the label's unit for the marks.
  draw(geometry, scale, extent, format) {
    const units = (points) => points / geometry.factor;
    const pxPerUnit = scale * geometry.factor;
    this.paint(this.across, units(geometry.width), pxPerUnit, extent && [extent.left, extent.width], format, false);
    this.paint(this.down, units(geometry.height), pxPerUnit, extent && [extent.top, extent.height], format, true);
  }

  paint(canvas, length, pxPerUnit, extent, format, turned) {
    const long = Math.max(Math.round(length * pxPerUnit), 1);
    const ratio = window.devicePixelRatio || 1;
    const [w, h] = turned ? [THICK, long] : [long, THICK];
    canvas.style.width = `${w}px`;
    canvas.style.height = `${h}px`;
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
    const g = canvas.getContext("2d");
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    const style = getComputedStyle(canvas);
    g.fillStyle = style.backgroundColor;
    g.fillRect(0, 0, w, h);
    if (turned) {
      // Drawn as the ruler across, turned a quarter so that its numbers read upwards.
      g.translate(0, long);
      g.rotate(-Math.PI / 2);
    }
    if (extent) {
      g.fillStyle = style.getPropertyValue("--ruler-extent") || "rgba(11, 92, 173, 0.18)";
      const [from, size] = extent;
      const a = turned ? long - ((from + size) / 100) * long : (from / 100) * long;
      g.fillRect(a, 0, (size / 100) * long, THICK);
    }
    const step = numberedStep(pxPerUnit);
    const fine = step / (String(step).startsWith("2") ? 4 : 5);
    g.strokeStyle = g.fillStyle = style.color;
    g.lineWidth = 1;
    g.font = `10px ${style.fontFamily}`;
    g.textBaseline = "top";
    const count = Math.floor(length / fine + 1e-6);
    g.beginPath();
    for (let i = 0; i <= count; i += 1) {
      const value = i * fine;
      // Along the left ruler lengths run downwards: its marks count from the turned end.
      const at = Math.round((turned ? length - value : value) * pxPerUnit) + 0.5;
      const numbered = Math.abs(value / step - Math.round(value / step)) < 1e-6;
      const tall = numbered ? THICK : THICK / 3;
      g.moveTo(at, THICK);
      g.lineTo(at, THICK - tall);
      if (numbered && value > 0) g.fillText(format(value), turned ? at - 2 - g.measureText(format(value)).width : at + 2, 2);
    }
    g.stroke();
  }
}

function ruler(sheet, className) {
  const canvas = document.createElement("canvas");
  canvas.className = className;
  canvas.setAttribute("aria-hidden", "true");
  sheet.append(canvas);
  return canvas;
}

// The smallest round length (1, 2 or 5 times a power of ten) whose marks stand far enough apart.
function numberedStep(pxPerUnit) {
  for (let power = -2; power < 6; power += 1) {
    for (const r of ROUND) {
      const step = r * 10 ** power;
      if (step * pxPerUnit >= NUMBERED_PX) return Number(step.toPrecision(3));
    }
  }
  return 10 ** 6;
}
