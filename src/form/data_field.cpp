/*
 * Ties a data field to the data objects that its commands hold. `createAccessor` registers a
 * property on the field; `createVForm` and `save` later fetch it, ask it for the command's object
 * and leave the work to that object. Without a command or a data property they do nothing.
 */
#include "form/data_field.h"

#include "base/log.h"
#include "form/form.h"

namespace dravo::form {

using base::Json;
using base::JsonObject;

namespace {

FieldOptions withClass(FieldOptions options)
{
    JsonObject extra;
    // Points into the old options, so it must be copied before they are moved from. {"a": 1,
    // "_class": "x"} becomes {"_class": "x", "a": 1}.
    const Json* given = options.extra.find("_class");
    extra.set("_class", given ? *given : Json("dataField"));
    for (auto& [key, value] : options.extra)
        if (key != "_class")
            extra.set(key, std::move(value));
    options.extra = std::move(extra);
    return options;
}

} // namespace

DataField::DataField(std::string caption, FieldOptions options)
    : DataField("dataField", std::move(caption), std::move(options))
{
}

DataField::DataField(std::string_view type, std::string caption, FieldOptions options)
    : Field(type, std::move(caption), withClass(std::move(options)), "fieldCaption")
{
}

std::shared_ptr<DataProperty> DataField::makeProperty(std::string name) const
{
    return std::make_shared<DataProperty>(std::move(name), value());
}

std::shared_ptr<PropertyBase> DataField::createAccessor(std::string name)
{
    // Runs before the field has its name, so an override of `makeProperty` must use its argument,
    // not `name()`.
    std::shared_ptr<PropertyBase> p = makeProperty(name);
    setName(std::move(name));
    setProperty(p);
    return p;
}

void DataField::createVForm(VFormTarget& target, const Form* container) const
{
    if (!container)
        return;
    try {
        const auto* property = dynamic_cast<const DataProperty*>(this->property());
        if (property)
            property->object(*container)->createVForm(target);
    } catch (const std::exception& e) {
        base::logger("form").debug("production form input {}: {}", name(), e.what());
    }
}

// Has no catch of its own: unlike in `createVForm`, an exception reaches the caller.
void DataField::save(SaveTarget& target, const Form* container) const
{
    if (!container)
        return;
    if (const auto* property = dynamic_cast<const DataProperty*>(this->property()))
        property->object(*container)->save(target);
}

} // namespace dravo::form
