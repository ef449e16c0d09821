// Asks before a form that deletes something is sent. A form with `data-confirm` shows that
// question in the page's dialog "#confirm-delete" and is sent only when "Delete" is chosen.
const dialog = document.getElementById("confirm-delete");

for (const form of document.querySelectorAll("form[data-confirm]")) {
  form.addEventListener("submit", (event) => {
    if (!dialog || form.dataset.confirmed === "yes") return;
    event.preventDefault();
    document.getElementById("confirm-text").textContent = form.dataset.confirm;
    dialog.returnValue = "";
    dialog.showModal();
    dialog.addEventListener("close", function done() {
      dialog.removeEventListener("close", done);
      if (dialog.returnValue !== "delete") return;
      form.dataset.confirmed = "yes";
      form.requestSubmit();
    });
  });
}
