// The paper of a form with a page-size table (the "pageSize" of its format choice): a named
// format fills in its width, height and resolution and locks what it fills in; a unit frees
// them, and a change of unit converts every length the table lists, so that the paper keeps
// its size.

// Places kept when a length is converted: enough for a tenth of a millimetre in inches.
const PLACES = 3;

export function pageSizes(panel) {
  let formatNode = null;
  for (const node of panel.nodes.values())
    if (node.pageSize && typeof node.pageSize === "object") formatNode = node;
  if (!formatNode) return null;
  const table = formatNode.pageSize;
  const formats = table.formatTab || {};
  const conversion = table.conversion || {};
  const lengths = Array.isArray(table.convert) ? table.convert : [];
  // Lengths of a named format are in points, which the table may not list as a unit.
  const factor = (format) => (format in conversion ? Number(conversion[format]) : 1);
  let format = String(panel.value(formatNode.name) ?? "");

  const inputs = (name) => [...panel.root.querySelectorAll(`[data-field="${CSS.escape(name)}"] input`)];

  const lock = () => {
    const named = format in formats;
    // A format with a resolution of its own (a shelf label's display) keeps that one too.
    const ownResolution = named && Boolean(formats[format].resolution);
    const locked = [[table.pageWidth, named], [table.pageHeight, named],
      [table.pageResolution, ownResolution]];
    for (const [name, on] of locked)
      for (const input of name ? inputs(name) : []) {
        input.readOnly = on;
        input.closest(".panel-field")?.classList.toggle("panel-locked", on);
      }
  };

  panel.watch(formatNode.name, (value) => {
    const next = String(value ?? "");
    if (next === format) return;
    const before = factor(format);
    const after = factor(next);
    if (next in formats) {
      // The format's own size; the other lengths go over to points.
      const size = formats[next];
      for (const name of lengths) {
        if (name === table.pageWidth || name === table.pageHeight) continue;
        convert(panel, name, before, 1);
      }
      panel.write(table.pageWidth, String(size.x), { quiet: true });
      panel.write(table.pageHeight, String(size.y), { quiet: true });
      if (size.resolution && table.pageResolution)
        panel.write(table.pageResolution, String(size.resolution), { quiet: true });
    } else if (next in conversion) {
      for (const name of lengths) convert(panel, name, before, after);
    }
    format = next;
    panel.refresh();
  });

  return {
    lock() {
      format = String(panel.value(formatNode.name) ?? "");
      lock();
    },
  };
}

// Each converted length, in points before it was rounded for its unit: converting it again
// starts from there, so that going from unit to unit does not add up the roundings.
const exact = new WeakMap();

function convert(panel, name, from, to) {
  const shown = String(panel.value(name) ?? "");
  const n = Number(shown);
  if (shown === "" || !Number.isFinite(n) || from === to) return;
  if (!exact.has(panel)) exact.set(panel, new Map());
  const kept = exact.get(panel).get(name);
  const points = kept && kept.shown === shown ? kept.points : n * from;
  const next = String(Number((points / to).toFixed(PLACES)));
  exact.get(panel).set(name, { shown: next, points });
  panel.write(name, next, { quiet: true });
}
