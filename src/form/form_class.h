#pragma once

#include "base/json.h"
#include "form/field.h"

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::form {

/// The arguments of a container walk (`FormClass::render`).
struct RenderOptions {
    /// The tab being filled; null takes the fields that lie on the form itself.
    base::Json tab;
    /// The field set being filled; null takes the fields outside every field set.
    base::Json fieldset;
    FieldKind typesHandled = FieldKind::Field;
    /// Give the bare list instead of the frame around it.
    bool unframed = false;
    const Translate* translation = nullptr;
    bool isWiz = false;
    /// Wrap each rendered field in a div wrapper.
    bool addDiv = false;
};

/// The field table of one form: the editor form of a label command, a sample form, or a base
/// or mixin that such forms share. A form class is built once, from its bases and the fields
/// its own body declares, and is then only read, by any thread.
///
/// The table lists every declared and inherited field in construction order, so a base's
/// fields come before those of a class built after it whatever the order of the bases. Build
/// the tables in one explicit sequence, bases first: the order of the fields follows from it.
/// A base built lazily must be built before the body's fields are constructed, not in the
/// same call, since the arguments of one call are evaluated in no fixed order.
class FormClass {
public:
    struct Declaration {
        std::string name;
        std::shared_ptr<FieldBase> field;
    };
    using Entry = std::pair<std::string, std::shared_ptr<FieldBase>>;

    /// Gathers the bases' fields (a name met again takes the later base's field in the first
    /// place), adds the body's own, and sorts all by their construction order. Each field of
    /// the body gets the input "id" and "name" (`pre` followed by the attribute name) and its
    /// accessor. A body field that takes an inherited name replaces the inherited field.
    FormClass(std::string name, std::vector<const FormClass*> bases, std::vector<Declaration> body,
              std::optional<std::string> pre = std::nullopt);
    FormClass(const FormClass&) = delete;
    FormClass& operator=(const FormClass&) = delete;

    const std::string& name() const { return name_; }
    /// Every field under its attribute name, in construction order.
    const std::vector<Entry>& fields() const { return fields_; }
    /// The same fields, in the same order.
    const std::vector<std::shared_ptr<FieldBase>>& subFields() const { return subFields_; }
    /// The field gathered under `name`, or null.
    const FieldBase* field(std::string_view name) const;
    /// The accessor that an instance reaches under `name`: the body's own first, then the
    /// bases' in the order given. Null for a name that is no declared field.
    const PropertyBase* accessor(std::string_view name) const;
    /// The prefix of stored keys: the body's own, else the first base's that has one, else "".
    const std::string& pre() const;
    /// The key under which a frame holds its list.
    static constexpr std::string_view containerName = "elements";

    /// The form description, or the part of it that `options` selects.
    base::Json render(const RenderOptions& options = {}) const;
    /// A new map whose one member `containerName` holds `content`.
    static base::Json frame(base::Json content);

private:
    std::string name_;
    std::vector<const FormClass*> bases_;
    std::optional<std::string> pre_;
    std::vector<Entry> fields_;
    std::vector<std::shared_ptr<FieldBase>> subFields_;
    std::vector<std::pair<std::string, const PropertyBase*>> ownAccessors_;
};

} // namespace dravo::form

namespace dravo::form {

/// One declaration of a form body: `declare<TextField>("color", "Color", {.fieldset = "Print"})`.
/// Declarations in one braced list are constructed in the order written.
template <class T, class... Args>
FormClass::Declaration declare(std::string name, Args&&... args)
{
    return {std::move(name), std::make_shared<T>(std::forward<Args>(args)...)};
}

} // namespace dravo::form
