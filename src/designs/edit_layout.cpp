/*
 * Opens the editor on a design and, where the id is free or may be replaced, first builds that
 * design from a template. The template's commands are parsed, the first form gets name and
 * description, request values fill the data fields, and the result is written back to text and
 * measured. Only then is the record put, so a failure on the way leaves the store as it was. The
 * redirect follows whether or not a design was made.
 */
#include "designs/edit_layout.h"

#include "base/crypto.h"
#include "base/log.h"
#include "designs/design_store.h"
#include "records/design.h"
#include "store/model.h"

namespace dravo::designs {

namespace {

/// Fills the data fields of every command's form whose `xPath` the request names.
void fillDataFields(base::Json& commands, const web::Request& request)
{
    // Covers the label's own form too, not only the commands after it.
    for (base::Json& command : commands.items()) {
        base::Json& form = command.at("form");
        if (!form.isObject())
            throw base::TypeError("a command without a form object");
        // The try stands inside this loop, so a member that throws is logged and the next ones are
        // still filled. The TypeError above lies outside it and ends the whole request.
        for (auto& [name, value] : form.members()) {
            try {
                const base::Json* xPath = value.find("xPath");
                if (!xPath || !xPath->isText())
                    continue;
                // The text of `xPath` is itself the parameter name: with `xPath` "city" and a
                // request carrying city=Bonn, both `value` and `sample` become "Bonn". Without
                // that parameter the template's values stay.
                if (std::optional<std::string> given = request.find(xPath->text())) {
                    value["value"] = *given;
                    value["sample"] = *given;
                }
            } catch (const std::exception&) {
                base::logger("design").debug("editLayout: member {} left as it was", name);
            }
        }
    }
}

} // namespace

void EditLayoutHandler::doGet()
{
    if (!userId)
        return;
    auto& db = service<store::Database>();
    std::string id = request().get("id");
    if (id.empty())
        id = base::uuid4(); // never a record under the empty key

    std::optional<records::Design> existing = store::getByKeyName<records::Design>(db, id);
    // The user's own record of another kind gives way; anything else stays as it is.
    const bool replaceable = existing && existing->owner.value_or("") == *userId &&
                             !existing->is(records::design_status::Design);
    // When a label design or another user's record stands under the id, the template is not even
    // read and the redirect names the id as given.
    if (!existing || replaceable) {
        if (auto from = store::getByKeyName<records::Design>(db, request().get("template"))) {
            base::Json commands = base::parseJson(from->code.value_or(""));
            if (!commands.isArray() || commands.size() == 0)
                throw base::ValueError("the template holds no label description");
            // The request's text goes before the template's, here and for the name; both are
            // written into the form and the record, which keeps the two alike.
            const std::string description =
                request().find("description").value_or(from->description.value_or(""));
            const std::string name = request().find("name").value_or(from->name.value_or(""));
            base::Json& label = commands[0].at("form");
            if (!label.isObject())
                throw base::TypeError("the template's label has no form");
            label["label_description"] = description;
            label["name"] = name;
            fillDataFields(commands, request());

            // Built whole before anything is stored: its put replaces the record it gives way to.
            records::Design design = records::Design::make(id, *userId, from->status.value_or(""));
            design.description = description;
            // The blob is shared, not copied: the new record names the same one as the template.
            design.blobKey = from->blobKey;
            design.name = name;
            design.isParent = false;
            design.extension = from->extension;
            design.code = base::toJson(commands);
            design.preview = from->preview;
            design.numViews = 1;
            // Measured on the finished text, since the filled-in values can carry a template that
            // kept the limits past them.
            if (const std::optional<DesignLimit> crossed = designLimitCrossed(*design.code))
                throw designTooLarge(services(), request(), *crossed);
            DesignStore(services()).put(design);
        }
    }
    const base::Json fragment = base::JsonObject{
        {"designId", id}, {"continueUrl", request().get("continueUrl", "**close**")}};
    response().redirect("/jqedit.html#" + base::toJson(fragment));
}

} // namespace dravo::designs
