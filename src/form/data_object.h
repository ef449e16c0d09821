#pragma once

#include "base/json.h"
#include "form/field.h"

#include <memory>
#include <string>

namespace dravo::form {

class DataCanvas;

/// The per-command value of a data field: the stored data reference, read once. It says
/// whether the value is fixed ("static") or comes from the current job-data record
/// ("dynamic"), and carries the sample, the per-language text mapping, the data script and
/// the properties of the production-form input. Immutable once built, so a command may be
/// evaluated label after label without carrying anything over.
class DataObject {
public:
    /// `reference` is the stored data reference; anything but an object reads as empty.
    DataObject(const Form* instance, std::string name, const base::Json& reference);
    virtual ~DataObject() = default;

    /// The raw value and whether the data script is to run on it (not for the sample).
    /// `standIn` marks a dynamic reference that found neither a value in the job data nor a
    /// sample: what it gives (its fixed value, prompt or name) only holds the value's place.
    struct Dynamic {
        base::Json value;
        bool runScript = true;
        bool standIn = false;
    };
    Dynamic getDynVal(DataCanvas* canvas) const;
    /// The text printed on the current label: value, text mapping, data script, text form.
    virtual std::string evaluate(DataCanvas* canvas) const;

    /// The production-form input of a dynamic reference, starting with its fixed value.
    virtual void createVForm(VFormTarget& target) const;
    /// Builds the production-form input with `value` and hands it to `target`.
    void doVForm(VFormTarget& target, const base::Json& value) const;
    /// Names no stored resource: reports nothing.
    void save(SaveTarget& target) const;

    const std::string& name() const { return name_; }
    /// The command that holds this object, while it exists.
    std::shared_ptr<const Form> instance() const { return instance_.lock(); }
    const base::Json& dataType() const { return dataType_; }
    const base::Json& sample() const { return sample_; }
    const base::Json& realXPath() const { return realXPath_; }
    const base::Json& xPath() const { return xPath_; }
    const base::Json& prompt() const { return prompt_; }
    const base::Json& fieldType() const { return fieldType_; }
    const base::Json& value() const { return value_; }
    const base::Json& dataScript() const { return dataScript_; }
    const base::Json& mapping() const { return mapping_; }
    const base::Json& min() const { return min_; }
    const base::Json& max() const { return max_; }
    /// The data reference as stored (an empty object for anything that is none).
    const base::Json& reference() const { return reference_; }

protected:
    /// Runs the data script on `value` when there is one.
    base::Json script(DataCanvas* canvas, base::Json value) const;
    void setMapping(base::Json mapping) { mapping_ = std::move(mapping); }

private:
    std::string name_;
    std::weak_ptr<const Form> instance_;
    base::Json reference_;
    base::Json dataType_;
    base::Json sample_;
    base::Json realXPath_;
    base::Json prompt_;
    base::Json fieldType_;
    base::Json value_;
    base::Json dataScript_;
    base::Json mapping_;
    base::Json min_;
    base::Json max_;
    base::Json xPath_;
};

/// The accessor of a data field: each command's stored data reference becomes a data object
/// kept in the command. Reading an unset field gives a new, empty object each time.
class DataProperty : public PropertyBase {
public:
    using PropertyBase::PropertyBase;

    /// The command's data object, or a new empty one that is not kept.
    std::shared_ptr<const DataObject> object(const Form& form) const;
    /// The stored data reference of the command's object.
    base::Json getx(const Form& form) const override;
    /// Builds a new data object from `value`, replacing any earlier one.
    void setx(Form& form, base::Json value) const override;
    /// KeyError when the command holds no data object.
    void delx(Form& form) const override;

protected:
    /// Builds the kind of object this accessor keeps.
    virtual std::shared_ptr<const DataObject> make(const Form& form, const base::Json& value) const;
};

} // namespace dravo::form
