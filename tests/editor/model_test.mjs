// The designer's design model without a browser: the label's size from its settings, and the
// undo history's steps.
import assert from "node:assert/strict";
import { webcrypto } from "node:crypto";
import { readFileSync } from "node:fs";
import { test } from "node:test";

// A browser's global Web Crypto, which Debian's Node.js 18 keeps in its crypto module.
globalThis.crypto ??= webcrypto;

// The module imports nothing, so its text loads as it stands.
const source = readFileSync(new URL("../../source/editor/model.js", import.meta.url), "utf8");
const { Design, alwaysStored, clampBox, formDefaults, labelGeometry } =
  await import("data:text/javascript," + encodeURIComponent(source));

const MM = 72 / 25.4;
const DEFAULTS = { label_page_format: "PortraitLetter", label_page_width: "612", label_page_height: "792" };
const label = (form) => ({ type: "#Label", form });

test("the label's size follows format, unit, borders and labels per page", () => {
  const cases = [
    [{}, 612, 792, "pt"],
    [{ label_page_format: "mm", label_page_width: "100", label_page_height: "50" }, 100 * MM, 50 * MM, "mm"],
    [{ label_page_format: "in", label_page_width: "4", label_page_height: "6" }, 288, 432, "in"],
    [{ label_page_format: "PortraitA4", label_page_width: "595", label_page_height: "842" }, 595, 842, "pt"],
    // Two across on a 100 x 50 mm page with 5 mm borders all round.
    [{ label_page_format: "mm", label_page_width: "100", label_page_height: "50", label_count_x: "2",
       label_left_border: "5", label_right_border: "5", label_top_border: "5", label_bottom_border: "5" },
     45 * MM, 40 * MM, "mm"],
    // Counts that are no whole numbers count as one.
    [{ label_page_format: "cm", label_page_width: "10", label_page_height: "5", label_count_x: "x", label_count_y: "0" },
     100 * MM, 50 * MM, "cm"],
  ];
  for (const [form, width, height, unit] of cases) {
    const g = labelGeometry(label(form), DEFAULTS, null);
    assert.ok(Math.abs(g.width - width) < 1e-9, `${JSON.stringify(form)}: width ${g.width}`);
    assert.ok(Math.abs(g.height - height) < 1e-9, `${JSON.stringify(form)}: height ${g.height}`);
    assert.equal(g.unit, unit);
  }
});

test("defaults come from the served form, fieldsets and tabs included", () => {
  const form = { elements: [{ type: "tabs", entries: { pageTab: { caption: "Page", elements: [
    { type: "fieldset", elements: [{ type: "div", html: { type: "number", name: "label_page_width", value: "612" } }] },
    { type: "select", name: "label_page_format", value: "PortraitLetter", pageSize: { conversion: { mm: 2.8346 } } },
  ] } } }, { type: "hidden", name: "label_edited", value: "YES" }] };
  const { values, pageSize } = formDefaults(form);
  assert.deepEqual(values, { label_page_width: "612", label_page_format: "PortraitLetter", label_edited: "YES" });
  assert.deepEqual(pageSize.conversion, { mm: 2.8346 });
});

test("boxes stay on the label", () => {
  assert.deepEqual(clampBox({ left: 95, top: -4, width: 20, height: 120 }), { left: 80, top: 0, width: 20, height: 100 });
  assert.deepEqual(clampBox({ left: 10, top: 10, width: 0, height: -3 }), { left: 10, top: 10, width: 0.5, height: 0.5 });
});

test("undo and redo walk the edits; typing into one value is one step", () => {
  const design = new Design([{ type: "#Label" }, { type: "field", form: { name: "a" }, extra: 1 }]);
  const field = design.entries[1];
  for (const name of ["ab", "abc"]) {
    field.form.name = name;
    design.commit("1:name");
  }
  const added = design.add("container", "Box");
  assert.equal(added, 2);
  assert.match(design.entries[2].form.guid, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  design.move(2, -1);
  assert.deepEqual(design.entries.map((e) => e.type), ["#Label", "container", "field"]);
  assert.ok(design.dirty);

  design.undo(); // the move
  design.undo(); // the container
  assert.deepEqual(design.entries.map((e) => e.type), ["#Label", "field"]);
  design.undo(); // both letters typed
  assert.equal(design.entries[1].form.name, "a");
  assert.equal(design.entries[1].extra, 1);
  assert.ok(!design.canUndo && !design.dirty);
  design.redo();
  assert.equal(design.entries[1].form.name, "abc");
  // A new edit after an undo drops what could have been redone.
  design.entries[1].form.name = "z";
  design.commit();
  assert.ok(!design.canRedo);
});

test("a name given stays through undo and redo, and the order changes in one step", () => {
  const design = new Design([{ type: "#Label", form: {} }, { type: "box" }, { type: "line" }]);
  design.entries[1].form = { name: "frame" };
  design.commit();
  design.setName("Herbs");
  design.reorder([0, 2, 1]);
  assert.deepEqual(design.entries.map((e) => e.type), ["#Label", "line", "box"]);
  design.undo(); // the order
  design.undo(); // the frame's name
  assert.deepEqual(design.entries.map((e) => e.type), ["#Label", "box", "line"]);
  assert.equal(design.entries[0].form.name, "Herbs");
  assert.equal(design.entries[1].form, undefined);
  design.redo();
  design.redo();
  assert.equal(design.entries[0].form.name, "Herbs");
  assert.equal(design.entries[1].type, "line");
});

test("a description without its label settings gets them in front", () => {
  const design = new Design([{ type: "field" }, null, "junk"]);
  assert.deepEqual(design.entries.map((e) => e.type), ["#Label", "field"]);
  assert.deepEqual(design.label().form, {});
});

test("text entries always carry their font, new or loaded, and loading them is no change", () => {
  const font = { type: "select", name: "font", value: "Helvetica" };
  const commands = [
    { type: "field", form: { elements: [font, { type: "number", name: "fontSize", value: "60" }] } },
    { type: "price", form: { elements: [{ type: "tabs", entries: { format: { elements: [font] } } }] } },
    { type: "box", form: { elements: [{ type: "text", name: "stroke", value: "1" }] } },
  ];
  const starting = alwaysStored(commands);
  assert.deepEqual(starting, { field: { font: "Helvetica" }, price: { font: "Helvetica" } });
  const design = new Design([{ type: "#Label" }, { type: "field", form: { name: "old" } },
    { type: "price", form: { font: "Courier" } }, { type: "price" }, { type: "field", form: "damaged" }], null, starting);
  assert.deepEqual(design.entries.slice(1).map((e) => e.form),
    [{ name: "old", font: "Helvetica" }, { font: "Courier" }, { font: "Helvetica" }, "damaged"]);
  assert.ok(!design.dirty && !design.canUndo);
  design.add("field", "Field 1");
  design.add("box", "Box 1");
  assert.deepEqual(design.entries.slice(-2).map((e) => e.form), [{ name: "Field 1", font: "Helvetica" }, { name: "Box 1" }]);
});
