/*
 * Reads, writes and loads the values of one form instance. Access by name first asks the form
 * class for an accessor, which works on the maps held here; a name without one falls through to
 * the extras. `load` sends the stored keys through `set` and runs the field setters on their
 * values.
 */
#include "form/form.h"

#include "base/error.h"
#include "form/data_object.h"
#include "form/form_class.h"

namespace dravo::form {

using base::Json;
using base::JsonObject;

// The empty deleter means `self_` owns nothing: it only feeds `link()`, whose weak pointers expire
// when the instance is destroyed.
Form::Form(const FormClass& formClass) : class_(&formClass), self_(this, [](const Form*) {}) {}

Form::~Form() = default;

Json Form::get(std::string_view name) const
{
    if (const PropertyBase* accessor = class_->accessor(name))
        return accessor->getx(*this);
    if (const Json* extra = extras_.find(name))
        return *extra;
    throw base::AttributeError(std::string(name));
}

void Form::set(std::string_view name, Json value)
{
    if (const PropertyBase* accessor = class_->accessor(name))
        accessor->setx(*this, std::move(value));
    else
        extras_.set(std::string(name), std::move(value));
}

void Form::remove(std::string_view name)
{
    if (const PropertyBase* accessor = class_->accessor(name))
        accessor->delx(*this);
    else if (!extras_.erase(name))
        throw base::KeyError(std::string(name));
}

std::shared_ptr<const DataObject> Form::data(std::string_view name) const
{
    // The cast gives null for an unknown name as well as for an ordinary field, so both end in the
    // TypeError.
    const auto* accessor = dynamic_cast<const DataProperty*>(class_->accessor(name));
    if (!accessor)
        throw base::TypeError(std::string(name) + " is no data field of " + class_->name());
    return accessor->object(*this);
}

void Form::load(const JsonObject& formData, const LoadContext& context)
{
    const std::size_t cut = class_->pre().size();
    const auto runSetter = [&](const FieldBase* field, const Json& value) {
        if (!field || !field->setter())
            return;
        try {
            field->setter()(*this, value, context);
        } catch (const std::exception&) {
            // A setting that its setter refuses leaves the rest of the form as loaded.
        }
    };

    for (const auto& [key, value] : formData) {
        // Cuts by length without comparing: with the prefix "ab_" the key "ab_size" becomes
        // "size", and a two-character key becomes empty.
        const std::string name = key.substr(std::min(cut, key.size()));
        set(name, value);
        runSetter(class_->field(name), value);
    }
    // Setters in the loop above saw only the values set so far; here all are in place. Keys are
    // looked up by bare field name, so with an empty prefix a setter receives the same value
    // twice.
    for (const auto& field : class_->subFields())
        if (field->setter())
            if (const Json* value = formData.find(field->name()))
                runSetter(field.get(), *value);
}

} // namespace dravo::form
