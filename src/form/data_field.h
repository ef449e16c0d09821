#pragma once

#include "form/data_object.h"
#include "form/field.h"

#include <memory>
#include <string>

namespace dravo::form {

/// A field whose stored value is a data reference: the variable data of a label command.
/// Each command holds a data object for it, which yields the text of every label and the
/// command's input on production forms. Its caption is recorded under "fieldCaption".
class DataField : public Field {
public:
    /// The option `_class` defaults to "dataField" and comes before the other options.
    explicit DataField(std::string caption, FieldOptions options = {});

    std::shared_ptr<PropertyBase> createAccessor(std::string name) override;
    /// Hands on to the command's data object; a command without one, or any failure on the
    /// way, adds nothing, so one broken field never spoils a production form.
    void createVForm(VFormTarget& target, const Form* container) const override;
    /// Hands on to the command's data object when there is a command; reports nothing.
    void save(SaveTarget& target, const Form* container) const override;

protected:
    DataField(std::string_view type, std::string caption, FieldOptions options);
    /// The accessor kind this field's commands hold their objects in.
    virtual std::shared_ptr<DataProperty> makeProperty(std::string name) const;
};

} // namespace dravo::form
