/*
 * Turns a label's data value into the text id of a stored resource. ResourceField makes the
 * property, the property makes a ResourceObject, and evaluate takes a truthy value through the
 * mapping and its fallbacks, then through a script if one is to run.
 */
#include "form/resource_field.h"

#include "base/error.h"
#include "form/form.h"

namespace dravo::form {

using base::Json;

ResourceObject::ResourceObject(const Form* instance, std::string name, const Json& reference)
    : DataObject(instance, std::move(name), reference)
{
    const Json* mapping = this->reference().find("mapping");
    setMapping(mapping ? *mapping : Json());
    const Json* mappingValue = this->reference().find("mappingValue");
    mappingValue_ = mappingValue ? *mappingValue : Json();
}

std::string ResourceObject::evaluate(DataCanvas* canvas) const
{
    auto [value, runScript, standIn] = getDynVal(canvas);
    if (value.truthy()) {
        const auto lookUp = [&](const Json& key) -> const Json* {
            if (!mapping().isObject() || !key.isText())
                return nullptr;
            return mapping().find(key.text());
        };
        const Json* mapped = lookUp(value);
        if (!mapped)
            mapped = lookUp(mappingValue_);
        // With mapping {"a": "G1", "x": "G2"} and default key "x", the value "a" gives G1 and "b"
        // gives G2. A key mapped to "" goes on to the fixed value without trying the default key;
        // with no fixed value either, the data value itself stays.
        if (mapped && !(mapped->isText() && mapped->text().empty()))
            value = *mapped;
        else if (this->value().truthy())
            value = this->value();
    }
    if (runScript)
        value = script(canvas, std::move(value));
    if (!value.isText())
        throw base::TypeError("resource " + name() + " names no resource: a " +
                              std::string(base::kindName(value.kind())));
    return value.text();
}

void ResourceObject::createVForm(VFormTarget& target) const
{
    doVForm(target, mappingValue_);
}

std::shared_ptr<const DataObject> ResourceProperty::make(const Form& form, const Json& value) const
{
    return std::make_shared<ResourceObject>(&form, name(), value);
}

std::shared_ptr<DataProperty> ResourceField::makeProperty(std::string name) const
{
    return std::make_shared<ResourceProperty>(std::move(name), value());
}

} // namespace dravo::form
