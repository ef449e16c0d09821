#pragma once

#include "base/json.h"
#include "form/field.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace dravo::form {

class DataObject;
class FormClass;

/// One instance of a form class: a label command, or a sample form being rendered. It holds
/// its own value of each declared field (reached through the field's accessor), the data
/// objects of its data fields, and the stored keys that name no declared field, apart.
///
/// Not copyable: data objects keep a link back to the instance that holds them. An instance
/// is used by one thread at a time.
class Form {
public:
    explicit Form(const FormClass& formClass);
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;
    virtual ~Form();

    const FormClass& formClass() const { return *class_; }

    /// The value under `name`: the field's accessor for a declared field, else the extra
    /// value stored under it. AttributeError when it is neither.
    base::Json get(std::string_view name) const;
    /// A declared field's value goes to its accessor; any other name is kept as an extra
    /// value and never reaches a declared field.
    void set(std::string_view name, base::Json value);
    /// Drops the value held under `name`; reads give the default again. KeyError when the
    /// instance holds none.
    void remove(std::string_view name);
    /// The data object of the data field `name`; TypeError for a name that is none.
    std::shared_ptr<const DataObject> data(std::string_view name) const;
    /// Stored keys that name no declared field.
    const base::JsonObject& extras() const { return extras_; }

    /// Sets the instance from a stored form. Each key (with as many leading characters cut as
    /// the class prefix is long) is set as by `set`; a failure there ends the load. Then the
    /// setter of each field whose key is present runs, once in stored order and once in
    /// declaration order; setter failures are ignored, so one bad setting spoils nothing else.
    void load(const base::JsonObject& formData, const LoadContext& context = {});

    /// True for the multi-line text command and its kinds: their data fields ask for a text
    /// area on production forms.
    virtual bool isMultiLineText() const { return false; }

    /// A link that expires with this instance, for objects that must not keep it alive.
    std::weak_ptr<const Form> link() const { return self_; }

private:
    friend class PropertyBase;
    friend class DataProperty;

    const FormClass* class_;
    std::shared_ptr<const Form> self_;
    std::map<std::string, base::Json, std::less<>> values_;
    std::map<std::string, std::shared_ptr<const DataObject>, std::less<>> objects_;
    base::JsonObject extras_;
};

} // namespace dravo::form
