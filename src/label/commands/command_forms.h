#pragma once

#include "form/form_class.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

namespace dravo::base {
class Config;
}

namespace dravo::label {

/// What the configuration decides about the command forms.
struct CommandSettings {
    /// Commands that mix in the vision control carry the inspection camera's action.
    bool visionSupported = false;
    /// The fonts the text commands offer: the selectable names of the catalogue (its
    /// `fontList`), which whoever makes the forms sets from the catalogue it draws with; the
    /// built-in fonts alone until then.
    std::vector<std::string> fontList = builtInFontList();

    /// Reads `vision.supported` as a truth value; AttributeError when the key is missing.
    static CommandSettings fromConfig(const base::Config& config);
    /// The names of the built-in fonts, sorted.
    static const std::vector<std::string>& builtInFontList();
};

/// The editor forms of the label commands: the field lists that every command kind shares,
/// and the form class of each command kind, made on first use from those.
///
/// The shared parts are built together, in one fixed order, when the object is made: the tab
/// strip and its 17 tabs, `name`, `description`, `container`, then `data`, `vision_control`
/// (only when vision is supported), `direction` and `color`. Since a form lists its fields in
/// the order they were made, every command form shows them in that order, whatever the order
/// of its bases, and a command kind's own fields, made later, come after them.
///
/// A command kind declares its form in a static `declareForm`, from the shared parts it
/// builds on and its own fields in the order the editor shows them:
///
///     std::unique_ptr<form::FormClass> BoxCommand::declareForm(const CommandForms& forms)
///     {
///         return std::make_unique<form::FormClass>(
///             "BoxCommand", std::vector{&forms.namedCommand(), &forms.colorControl()},
///             std::vector{form::declare<form::NumberField>("stroke", ...)});
///     }
///
/// and reaches it through `forms.of<BoxCommand>()`. A kind built on another kind names that
/// kind's `of<...>()` among its bases; take it into a local first, since the arguments of one
/// call are made in no fixed order and the base's fields must be made before the kind's own.
///
/// Made once the configuration is loaded and kept as long as any command made from it; any
/// thread may read it.
class CommandForms {
public:
    explicit CommandForms(CommandSettings settings = {});
    CommandForms(const CommandForms&) = delete;
    CommandForms& operator=(const CommandForms&) = delete;
    ~CommandForms();

    const CommandSettings& settings() const { return settings_; }

    /// The tab strip and the 17 tabs: the form every command form inherits.
    const form::FormClass& tabbedForm() const { return *tabbedForm_; }
    /// The root of the command forms: the tabbed form, nothing more.
    const form::FormClass& baseCommand() const { return *baseCommand_; }
    /// `name` and `description`.
    const form::FormClass& namedCommandWithoutContainer() const { return *namedWithout_; }
    /// Adds `container`: the base of every command that carries a name.
    const form::FormClass& namedCommand() const { return *named_; }
    /// The base of commands whose value comes from data; each declares its own `data` field.
    const form::FormClass& dataCommandBase() const { return *dataBase_; }
    /// A data command with the common `data` field.
    const form::FormClass& dataCommand() const { return *data_; }
    /// `vision_control`, when vision is supported; otherwise no field at all.
    const form::FormClass& visionControl() const { return *vision_; }
    /// The base of the single-line text command: a data command and nothing more.
    const form::FormClass& translatedDataCommand() const { return *translated_; }
    /// `direction`.
    const form::FormClass& directionControl() const { return *direction_; }
    /// `color`.
    const form::FormClass& colorControl() const { return *color_; }

    /// The form class of the command kind C, made by `C::declareForm(*this)` at its first use.
    template <class C>
    const form::FormClass& of() const
    {
        return of(typeid(C), [this] { return C::declareForm(*this); });
    }

private:
    using Build = std::function<std::unique_ptr<form::FormClass>()>;
    const form::FormClass& of(std::type_index kind, const Build& build) const;

    CommandSettings settings_;
    std::unique_ptr<form::FormClass> tabbedForm_, baseCommand_, namedWithout_, named_, dataBase_,
        data_, vision_, translated_, direction_, color_;
    // Recursive: a kind's `declareForm` may ask for the kind it is built on.
    mutable std::recursive_mutex mutex_;
    mutable std::map<std::type_index, std::unique_ptr<form::FormClass>> kinds_;
};

} // namespace dravo::label
