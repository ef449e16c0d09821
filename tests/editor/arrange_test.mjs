// Restacking the selected items of a design without a browser.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

// The module imports nothing, so its text loads as it stands.
const source = readFileSync(new URL("../../source/editor/arrange.js", import.meta.url), "utf8");
const { restacked } = await import("data:text/javascript," + encodeURIComponent(source));

test("the selection goes to the front, the back, one up or one down, keeping its own order", () => {
  const cases = [
    // length, selected, how, the new order
    [5, [2], "front", [0, 1, 3, 4, 2]],
    [5, [3, 1], "front", [0, 2, 4, 1, 3]],
    [5, [3], "back", [0, 3, 1, 2, 4]],
    [5, [4, 2], "back", [0, 2, 4, 1, 3]],
    [5, [2], "up", [0, 1, 3, 2, 4]],
    [5, [1, 2], "up", [0, 3, 1, 2, 4]],
    [5, [1, 3], "up", [0, 2, 1, 4, 3]],
    [5, [4], "up", [0, 1, 2, 3, 4]], // on top already
    [5, [3], "down", [0, 1, 3, 2, 4]],
    [5, [3, 4], "down", [0, 1, 3, 4, 2]],
    [5, [1], "down", [0, 1, 2, 3, 4]], // the label settings stay first
    [5, [0], "front", [0, 1, 2, 3, 4]],
  ];
  for (const [length, selected, how, order] of cases)
    assert.deepEqual(restacked(length, selected, how), order, `${how} of ${selected}`);
});
