#pragma once

#include "base/json.h"
#include "form/field.h"
#include "label/description/label_command.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::base {
class Config;
}
namespace dravo::pdf {
class PageFormats;
}

namespace dravo::label {

class BaseCommand;
class CommandForms;

/// One command kind: the name stored in an entry's `type`, the table title and the palette
/// title and icon the editor lists it with, and how a command of that kind is made.
struct CommandKind {
    std::string kind;
    std::string title;
    /// What the palette says of the kind ("Add a barcode"), untranslated like `title`.
    std::string paletteTitle;
    std::string icon;
    std::function<std::unique_ptr<BaseCommand>()> make;
};

/// The command kinds a label description may hold, in the order the editor lists them, with
/// the "#Label" entry last. A description that names any other kind does not load.
///
/// Made once the configuration is loaded, since the "#Label" form depends on it; then only
/// read, by any thread. It and the command forms must outlive every command made from it.
class JsonCmdTable {
public:
    JsonCmdTable(const CommandForms& forms, LabelCommandSettings settings,
                 const pdf::PageFormats& formats);
    JsonCmdTable(const JsonCmdTable&) = delete;
    JsonCmdTable& operator=(const JsonCmdTable&) = delete;
    ~JsonCmdTable();

    const std::vector<CommandKind>& kinds() const { return kinds_; }
    /// The kind named `kind`, or null.
    const CommandKind* find(std::string_view kind) const;
    /// A new command of `kind`, every field at its default. KeyError for a kind not in the
    /// table.
    std::unique_ptr<BaseCommand> make(std::string_view kind) const;

    /// The editor's form of each kind, in table order: kind to the rendered form of a new
    /// command, its texts in the language of `translation` (English without one).
    base::Json getFormFields(const form::Translate* translation = nullptr) const;

    const CommandForms& forms() const { return forms_; }
    const LabelCommandSettings& labelSettings() const { return settings_; }

private:
    template <class C>
    void add(std::string kind, std::string title);

    const CommandForms& forms_;
    LabelCommandSettings settings_;
    std::unique_ptr<form::FormClass> labelForm_;
    std::vector<CommandKind> kinds_;
};

} // namespace dravo::label
