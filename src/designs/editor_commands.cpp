/*
 * Builds the label editor's list of command kinds by joining each table entry with two views of
 * its form. Texts go through one translate function bound to the request's language, which the
 * table and the form classes both receive by address.
 */
#include "designs/editor_commands.h"

#include "base/registry.h"
#include "form/form_class.h"
#include "label/commands/base_command.h"
#include "label/description/json_cmd_table.h"
#include "web/template.h"

namespace dravo::designs {

base::Json LabelEditorCommandsHandler::proc()
{
    const web::Translator& catalogue = translation();
    // Holds the catalogue by reference and is passed on by pointer, so it must live until the last
    // `render` below.
    const form::Translate translate = [&catalogue](const std::string& text) {
        return catalogue.gettext(text);
    };
    const label::JsonCmdTable& table = service<label::JsonCmdTable>();
    // Built once for the whole table and then looked up by kind in the loop.
    const base::Json forms = table.getFormFields(&translate);
    base::Json list = base::Json::array();
    for (const label::CommandKind& kind : table.kinds()) {
        const form::FormClass& form = table.make(kind.kind)->formClass();
        base::JsonObject entry;
        entry.set("type", kind.kind);
        // The settings entry keeps its technical name in every language.
        entry.set("name", kind.kind == "#Label" ? kind.title : translate(kind.title));
        entry.set("title",
                  kind.kind == "#Label" ? kind.paletteTitle : translate(kind.paletteTitle));
        entry.set("icon", kind.icon);
        // Dereferenced without a test: the forms must have a member for each kind that `kinds()`
        // lists.
        entry.set("form", *forms.find(kind.kind));
        entry.set("wizard", form.render({.translation = &translate, .isWiz = true}));
        list.push(base::Json(std::move(entry)));
    }
    return list;
}

void registerEditorCommandsHandler(base::Registry& registry)
{
    registry.add<web::HandlerFactory>("tryhandler.LabelEditorCommandsHandler",
                                      web::handlerFactory<LabelEditorCommandsHandler>());
}

} // namespace dravo::designs
