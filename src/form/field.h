#pragma once

#include "base/json.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace dravo::form {

class Form;
class FormClass;
class PropertyBase;

/// A message catalogue's look-up: a declared text in the request's language.
using Translate = std::function<std::string(const std::string&)>;

/// What a form is loaded with besides the stored values, handed to every setter. The label
/// commands pass the drawing canvas; the form model does not look inside.
struct LoadContext {
    void* canvas = nullptr;
};

/// Runs after a stored value has been set on a form instance.
using Setter = std::function<void(Form&, const base::Json&, const LoadContext&)>;

/// The production form being built from a design: each dynamic data field hands it one input.
class VFormTarget {
public:
    virtual ~VFormTarget() = default;
    /// Takes one input record; the target decides whether to keep it.
    virtual void appendForm(base::JsonObject record) = 0;
};

/// The walk over the stored resources a design depends on, made when a design is exported.
/// Fields that name no stored resource report nothing to it.
class SaveTarget {
public:
    virtual ~SaveTarget() = default;
    /// Records the resource `id`, a design of kind `info` ("Font", "Graphic"), whose file goes
    /// into the package with `extension`. Nothing for an empty id or one recorded before; a
    /// resource that cannot be written is logged and the walk goes on. Returns `id`.
    virtual std::string save(const std::string& id, const std::string& info,
                             const std::string& extension = {}) = 0;
    /// Takes the graphic `reference` (a design-store id, or whatever a picture names) into the
    /// export. The walk keeps each graphic once and skips an empty reference.
    virtual void saveGraphic(const std::string& reference) = 0;
};

/// Which fields a container walk takes: ordinary fields (tab sets and field sets among them)
/// or the tabs of a tab set.
enum class FieldKind { Field, Tab };

/// The declaration of a field besides its caption. `extra` holds the further options in the
/// order given; a leading "_" of a name is dropped, so `_class` becomes the key "class".
struct FieldOptions {
    base::Json tab;
    base::Json fieldset;
    Setter setter;
    base::Json value;
    base::Json wizardTab;
    base::JsonObject extra;
};

/// What a field's render is given by the walk that reaches it.
struct RenderContext {
    const Translate* translation = nullptr;
    /// False when the field is shown on a tab other than its main tab.
    bool isMain = true;
    bool isWiz = false;
    /// The tab being filled, null for the form itself.
    base::Json tab;
};

/// One declared field of a form class. A field object is made once, when its form class is
/// built, and is shared by every instance of that class and of the classes derived from it;
/// after the build it is only read, so any thread may render it. The value an instance holds
/// lives in the instance, reached through the field's accessor (`property`).
class FieldBase {
public:
    FieldBase(const FieldBase&) = delete;
    FieldBase& operator=(const FieldBase&) = delete;
    virtual ~FieldBase();

    /// Unique in the process and rising in construction order; the first field made is 1.
    int order() const { return order_; }
    const base::Json& tab() const { return tab_; }
    const base::Json& wizardTab() const { return wizardTab_; }
    const base::Json& fieldset() const { return fieldset_; }
    const Setter& setter() const { return setter_; }
    /// The input record: the raw material of the field's node in the form description.
    const base::JsonObject& input() const { return input_; }
    /// The default value, which a form instance reads while it holds none of its own.
    const base::Json& value() const { return value_; }
    /// The attribute name, without the class prefix; empty until the class is built.
    const std::string& name() const { return name_; }
    /// The accessor made by `createAccessor`; null until the class is built.
    const PropertyBase* property() const { return property_.get(); }

    virtual FieldKind kind() const { return FieldKind::Field; }
    /// The key of the input record that holds the caption shown.
    const std::string& captionName() const { return captionName_; }

    /// Called once by the class builder with the bare attribute name.
    virtual std::shared_ptr<PropertyBase> createAccessor(std::string name);
    /// The field's node in the form description; `form` is the class whose walk reached it.
    virtual base::Json render(const FormClass& form, const RenderContext& context) const;
    /// The field's part of a production form; a plain field adds nothing.
    virtual void createVForm(VFormTarget& target, const Form* container) const;
    /// The field's part of the dependency walk; a plain field reports nothing.
    virtual void save(SaveTarget& target, const Form* container) const;

    /// Writes `key` of the input record; used by the class builder for "id" and "name".
    void setInput(std::string key, base::Json value)
    {
        input_.set(std::move(key), std::move(value));
    }

protected:
    /// `type` is the field kind's text, `caption` the text shown to the user, recorded in the
    /// input under `captionName`.
    FieldBase(std::string_view type, std::string caption, FieldOptions options,
              std::string captionName = "caption");

    void setName(std::string name) { name_ = std::move(name); }
    void setProperty(std::shared_ptr<PropertyBase> p) { property_ = std::move(p); }
    base::JsonObject& inputRecord() { return input_; }

private:
    int order_ = 0;
    std::string captionName_;
    base::Json tab_;
    base::Json wizardTab_;
    base::Json fieldset_;
    Setter setter_;
    base::JsonObject input_;
    base::Json value_;
    std::string name_;
    std::shared_ptr<PropertyBase> property_;
};

/// The base of every concrete field kind, of data fields and of tab sets and field sets:
/// the fields a container walk takes by default.
class Field : public FieldBase {
protected:
    using FieldBase::FieldBase;
};

/// The accessor of one declared field: it holds each form instance's value of the field in
/// that instance, and gives the field's default to an instance that holds none. Shared by
/// every instance of the class; an instance's value goes with the instance.
class PropertyBase {
public:
    PropertyBase(std::string name, base::Json defaultValue);
    virtual ~PropertyBase() = default;

    const std::string& name() const { return name_; }
    const base::Json& defaultValue() const { return default_; }

    /// The value `form` holds, or the default.
    virtual base::Json getx(const Form& form) const;
    /// Stores `value` for `form` as it is.
    virtual void setx(Form& form, base::Json value) const;
    /// Drops the value `form` holds; KeyError when it holds none.
    virtual void delx(Form& form) const;

private:
    std::string name_;
    base::Json default_;
};

} // namespace dravo::form
