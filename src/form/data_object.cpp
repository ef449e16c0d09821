/*
 * Turns a stored data reference into the text of a label or the input record of a production form.
 * The constructor reads the reference into members; `getDynVal` picks the raw value from them and
 * from the job data, and `evaluate` takes it through mapping, script and text form. `doVForm`
 * builds its record from the same members without asking the job data. `DataProperty` keeps the
 * objects in the command under the field's name and replaces them instead of changing them.
 */
#include "form/data_object.h"

#include "base/error.h"
#include "base/text.h"
#include "data/text_form.h"
#include "form/data_canvas.h"
#include "form/form.h"

#include <cmath>
#include <optional>

namespace dravo::form {

using base::Json;
using base::JsonObject;

namespace {

const Json& member(const Json& reference, std::string_view key)
{
    const Json* v = reference.find(key);
    return v ? *v : Json::null();
}

/// A limit of a production-form input as a whole number: integers as they are, reals cut
/// toward zero, texts only when they spell a whole number. Anything else is no limit.
std::optional<std::int64_t> limitInteger(const Json& limit)
{
    if (limit.isInt())
        return limit.asInt();
    if (limit.isReal()) {
        const double v = limit.asReal();
        // Converting a real outside the 64-bit range is undefined, so the bound stays just below
        // its end, about 9.22e18. Within it, 3.9 gives 3 and -3.9 gives -3.
        if (!std::isfinite(v) || std::abs(v) >= 9.2e18)
            return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(v));
    }
    if (limit.isText())
        return base::parseInt(base::trim(limit.text()));
    return std::nullopt;
}

// The number 0 and false count as filled; just null and "" are empty.
bool notEmptyText(const Json& v)
{
    return !v.isNull() && !(v.isText() && v.text().empty());
}

} // namespace

DataObject::DataObject(const Form* instance, std::string name, const Json& reference)
    : name_(std::move(name)), reference_(reference.isObject() ? reference : Json::object())
{
    // Held weakly: the command owns this object, and a strong link back would keep both alive for
    // good.
    if (instance)
        instance_ = instance->link();
    dataType_ = member(reference_, "type");
    sample_ = member(reference_, "sample");
    realXPath_ = member(reference_, "xPath");
    prompt_ = member(reference_, "prompt");
    const Json* fieldType = reference_.find("fieldType");
    // The default is for a missing key alone. A stored null stays null and gets no field-type
    // handling in `doVForm`.
    fieldType_ = fieldType ? *fieldType : Json("TEXT");
    value_ = member(reference_, "value");
    dataScript_ = member(reference_, "dataScript");
    mapping_ = member(reference_, "textmapping");
    min_ = member(reference_, "min");
    max_ = member(reference_, "max");
    xPath_ = realXPath_;
}

DataObject::Dynamic DataObject::getDynVal(DataCanvas* canvas) const
{
    Dynamic result{Json(""), true};
    if (dataType_ == Json("static")) {
        result.value = value_;
        return result;
    }
    // A reference of neither type yields "", and its script still runs.
    if (!(dataType_ == Json("dynamic")))
        return result;

    const Json key = xPath_.truthy() ? xPath_ : prompt_.truthy() ? prompt_ : Json(name_);
    JobData* source = canvas ? canvas->parms() : nullptr;
    if (source && key.truthy()) {
        Json found = source->jobGet(data::textForm(key));
        if (!found.isNull())
            return {std::move(found), true};
        // This null survives when there is no sample and the fixed value, prompt and name are
        // empty too.
        result.value = Json();
    }
    if (sample_.truthy())
        return {sample_, false};
    result.standIn = true;
    if (value_.truthy())
        result.value = value_;
    else if (prompt_.truthy())
        result.value = prompt_;
    else if (!name_.empty())
        result.value = Json(name_);
    return result;
}

Json DataObject::script(DataCanvas* canvas, Json value) const
{
    if (!dataScript_.truthy() || !dataScript_.isText())
        return value;
    // Reached when there is a script to run, so a reference without one can be evaluated with no
    // canvas.
    if (!canvas)
        throw base::TypeError("data script of " + name_ + " run without a canvas");
    return canvas->runScript(dataScript_.text(), std::move(value));
}

std::string DataObject::evaluate(DataCanvas* canvas) const
{
    auto [value, runScript, standIn] = getDynVal(canvas);
    // The mapping goes from value to language to text: with {"red": {"de": "rot"}} and language
    // "de", "red" becomes "rot". A missing entry or language leaves the value alone. It applies to
    // samples as well, and the script sees the mapped text.
    if (value.truthy() && mapping_.truthy() && mapping_.isObject() && value.isText()) {
        const Json* entry = mapping_.find(value.text());
        const std::optional<std::string> language =
            canvas ? canvas->language() : std::optional<std::string>();
        if (entry && entry->isObject() && language)
            if (const Json* text = entry->find(*language))
                value = *text;
    }
    if (runScript)
        value = script(canvas, std::move(value));
    return data::textForm(value);
}

void DataObject::createVForm(VFormTarget& target) const
{
    doVForm(target, value_);
}

void DataObject::doVForm(VFormTarget& target, const Json& value) const
{
    if (!(dataType_ == Json("dynamic")))
        return;
    // Each word brings its own trailing space: a path and a prompt give "hasXPath hasPrompt ".
    std::string marker;
    if (notEmptyText(realXPath_))
        marker += "hasXPath ";
    if (notEmptyText(sample_))
        marker += "hasSample ";
    if (notEmptyText(prompt_))
        marker += "hasPrompt ";

    std::string type = "text";
    // The command may be gone by now; the input then stays a single line.
    if (auto command = instance(); command && command->isMultiLineText())
        type = "textarea";
    // Chosen in the same order as the job-data key in `getDynVal`: path, prompt, name.
    const Json inputName = notEmptyText(xPath_)    ? xPath_
                           : notEmptyText(prompt_) ? prompt_
                                                   : Json(name_);

    JsonObject record;
    record.set("id", inputName);
    record.set("name", inputName);
    record.set("type", Json(type));
    record.set("value", value);
    record.set("caption", notEmptyText(prompt_) ? prompt_ : Json(name_));
    record.set("class", Json(marker));

    const auto given = [](const Json& limit) { return !limit.isNull(); };
    // A field type that is not text becomes null, which matches no branch below and leaves the
    // plain record.
    const Json fieldType = fieldType_.isText() ? fieldType_ : Json();
    if (fieldType == Json("READONLY")) {
        record.set("readonly", Json("readonly"));
    } else if (fieldType == Json("HIDDEN")) {
        record.set("type", Json("hidden"));
        record.set("caption", Json(""));
    } else if (fieldType == Json("DATE")) {
        record.set("readonly", Json("readonly"));
        JsonObject picker{{"dateFormat", "yy-mm-dd"}};
        if (given(min_))
            if (auto v = limitInteger(min_))
                picker.set("minDate", Json(*v));
        if (given(max_))
            if (auto v = limitInteger(max_))
                picker.set("maxDate", Json(*v));
        // The value moves into the picker as its default date and leaves the record itself.
        picker.set("defaultDate", value);
        record.set("datepicker", Json(std::move(picker)));
        record.erase("value");
    } else if (fieldType == Json("NUMBER")) {
        record.set("type", Json("number"));
        bool limited = false;
        for (const auto& [key, limit] : {std::pair{"min", &min_}, std::pair{"max", &max_}})
            if (given(*limit))
                if (auto v = limitInteger(*limit)) {
                    record.set(key, Json(*v));
                    limited = true;
                }
        // Depends on a limit that could be read, not one merely given: min 1 with max "abc" sets
        // just "min" and still asks for validation.
        if (limited)
            record.set("validate", Json(JsonObject{{"required", true}}));
    } else if (fieldType == Json("TEXT")) {
        JsonObject validate{{"required", true}};
        for (const auto& [key, limit] :
             {std::pair{"minlength", &min_}, std::pair{"maxlength", &max_}})
            if (given(*limit))
                if (auto v = limitInteger(*limit))
                    validate.set(key, Json(*v));
        // "required" is already one entry, so a larger size means that a limit was added. Without
        // limits a text input is not required; a min of 2 alone gives "required" and "minlength"
        // 2.
        if (validate.size() > 1)
            record.set("validate", Json(std::move(validate)));
    }
    target.appendForm(std::move(record));
}

void DataObject::save(SaveTarget&) const {}

std::shared_ptr<const DataObject> DataProperty::make(const Form& form, const Json& value) const
{
    return std::make_shared<DataObject>(&form, name(), value);
}

std::shared_ptr<const DataObject> DataProperty::object(const Form& form) const
{
    auto it = form.objects_.find(name());
    if (it != form.objects_.end())
        return it->second;
    return make(form, Json::object());
}

Json DataProperty::getx(const Form& form) const
{
    return object(form)->reference();
}

// A value that is no object is stored as an empty one, so `getx` then gives {}. Whoever still
// holds the earlier object can go on using it.
void DataProperty::setx(Form& form, Json value) const
{
    form.objects_.insert_or_assign(name(), make(form, value));
}

void DataProperty::delx(Form& form) const
{
    if (form.objects_.erase(name()) == 0)
        throw base::KeyError(name());
}

} // namespace dravo::form
