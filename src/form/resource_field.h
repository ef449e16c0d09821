#pragma once

#include "form/data_field.h"
#include "form/data_object.h"

#include <memory>
#include <string>

namespace dravo::form {

/// A data reference whose value names a stored resource (a graphic, a label design). Data
/// values are turned into resource ids through "mapping", with "mappingValue" as the default
/// key and the fixed "value" as the last fallback; there is no per-language text mapping.
class ResourceObject : public DataObject {
public:
    ResourceObject(const Form* instance, std::string name, const base::Json& reference);

    /// The resource id for the current label. TypeError when it comes out as anything but
    /// text.
    std::string evaluate(DataCanvas* canvas) const override;
    /// The production-form input, starting with the default key.
    void createVForm(VFormTarget& target) const override;

    const base::Json& mappingValue() const { return mappingValue_; }

private:
    base::Json mappingValue_;
};

/// The accessor of a resource field: it keeps a `ResourceObject` per command.
class ResourceProperty : public DataProperty {
public:
    using DataProperty::DataProperty;

protected:
    std::shared_ptr<const DataObject> make(const Form& form,
                                           const base::Json& value) const override;
};

/// The form field of a resource reference, as the bitmap and sub-label commands declare it.
class ResourceField : public DataField {
public:
    explicit ResourceField(std::string caption, FieldOptions options = {})
        : DataField("ResourceField", std::move(caption), std::move(options))
    {
    }

protected:
    std::shared_ptr<DataProperty> makeProperty(std::string name) const override;
};

} // namespace dravo::form
