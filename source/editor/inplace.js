// The value of a text on the label edited where it stands: an input over the item's box (a
// text area for a multi-line item) that starts with the value selected. Enter, leaving it or
// saving applies, Escape cancels; in a text area Shift and Enter start a new line. Whatever
// happens, `done` is called once, with the text to apply or null.
export function editInPlace(box, { value, multiline, label }, done) {
  const control = document.createElement(multiline ? "textarea" : "input");
  control.className = "inplace-editor";
  if (!multiline) control.type = "text";
  control.value = value;
  control.setAttribute("aria-label", label);
  control.autocomplete = "off";
  let finished = false;
  const finish = (text) => {
    if (finished) return;
    finished = true;
    control.remove();
    done(text);
  };
  control.addEventListener("keydown", (e) => {
    // Saving applies the text first, then saves as from anywhere else.
    if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "s") {
      finish(control.value);
      box.focus({ preventScroll: true });
      return;
    }
    // The item's own keys (arrows move it, Delete removes it) stay with the typing.
    e.stopPropagation();
    if (e.key === "Escape") {
      e.preventDefault();
      finish(null);
      box.focus({ preventScroll: true });
    } else if (e.key === "Enter" && !(multiline && e.shiftKey)) {
      e.preventDefault();
      finish(control.value);
      box.focus({ preventScroll: true });
    }
  });
  control.addEventListener("blur", () => finish(control.value));
  // A press inside the input places the caret; it is not a press on the label.
  control.addEventListener("pointerdown", (e) => e.stopPropagation());
  box.append(control);
  control.focus({ preventScroll: true });
  control.select();
  return control;
}
