// The designer's address after "#": the three forms that lists, "/editLayout" and older links
// write, as the browser hands them over, and the continue URLs the designer may follow.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

// The module imports nothing, so its text loads as it stands.
const source = readFileSync(new URL("../../source/editor/fragment.js", import.meta.url), "utf8");
const { readFragment, safeContinueUrl } = await import("data:text/javascript," + encodeURIComponent(source));

// What Chromium shows in `location.hash` for a raw fragment: blanks and quotes escaped, the
// rest as it was written.
const asBrowserShows = (text) => text.replace(/[ "<>`]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase());

test("each form of the fragment names the design and keeps the continue URL exactly", () => {
  const back = "https://shop.example/back?next=a%26b&q=%C3%A9";
  const json = JSON.stringify({ designId: "d9", continueUrl: back }, null, 0).replace(/":/g, '": ');
  const cases = [
    ["d9", "d9", ""],
    [encodeURIComponent("d9"), "d9", ""],
    [encodeURIComponent(json), "d9", back],
    [asBrowserShows(json), "d9", back],
    [json, "d9", back],
    [asBrowserShows('{"designId": "d9", "continueUrl": "**close**"}'), "d9", "**close**"],
    [asBrowserShows('{"designId": "d9", "continueUrl": "/a%zz"}'), "d9", "/a%zz"],
    ["", "", ""],
    [asBrowserShows('{"designId": "d9"'), "", ""],
  ];
  for (const [fragment, designId, continueUrl] of cases)
    assert.deepEqual(readFragment(fragment), { designId, continueUrl }, fragment);
});

test("only web addresses are followed", () => {
  const base = "http://127.0.0.1:8080/design?id=d9";
  assert.equal(safeContinueUrl("/designlist", base), "http://127.0.0.1:8080/designlist");
  assert.equal(safeContinueUrl("https://shop.example/back?next=a%26b", base), "https://shop.example/back?next=a%26b");
  for (const url of ["javascript:alert(1)", "data:text/html,x", ""])
    assert.equal(safeContinueUrl(url, base), null, url);
});
