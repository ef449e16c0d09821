/*
 * Builds the shared description of a declared field and moves its value in and out of form
 * instances. The constructor collects type, captions, default and further options in one input
 * record; `createAccessor` then names the field and makes its accessor, and `render` turns a copy
 * of the record into a translated node. `PropertyBase` holds no instance value itself: it reads
 * and writes the map inside the `Form` it is given, under the bare field name.
 */
#include "form/field.h"

#include "base/error.h"
#include "form/form.h"
#include "form/form_class.h"

#include <atomic>

namespace dravo::form {

using base::Json;
using base::JsonObject;

namespace {

/// Numbers every field in construction order, across every form of the process.
std::atomic<int> counter{0};

std::string optionKey(const std::string& name)
{
    return !name.empty() && name[0] == '_' ? name.substr(1) : name;
}

} // namespace

FieldBase::FieldBase(std::string_view type, std::string caption, FieldOptions options,
                     std::string captionName)
    : order_(++counter), captionName_(std::move(captionName)), tab_(std::move(options.tab)),
      wizardTab_(std::move(options.wizardTab)), fieldset_(std::move(options.fieldset)),
      setter_(std::move(options.setter)), value_(std::move(options.value))
{
    input_.set("type", Json(type));
    input_.set(captionName_, Json(caption));
    input_.set("captionOri", Json(std::move(caption)));
    if (value_.truthy())
        input_.set("value", value_);
    // Runs last so that an option replaces a key written above: a check box with the default "NO"
    // has "value" "NO" here until its `_value` option makes it "YES", while `value_` stays "NO".
    for (auto& [name, v] : options.extra)
        input_.set(optionKey(name), std::move(v));
}

FieldBase::~FieldBase() = default;

std::shared_ptr<PropertyBase> FieldBase::createAccessor(std::string name)
{
    auto p = std::make_shared<PropertyBase>(name, value_);
    name_ = std::move(name);
    // The form class keeps only a raw pointer to the accessor, so the field has to own it.
    property_ = p;
    return p;
}

Json FieldBase::render(const FormClass&, const RenderContext& context) const
{
    const auto say = [&](const Json& text) {
        return context.translation ? Json((*context.translation)(text.text())) : text;
    };
    JsonObject node = input_;
    node.set(captionName_, say(input_.find("captionOri") ? *input_.find("captionOri") : Json("")));
    if (const Json* title = input_.find("titleOri"))
        node.set("title", say(*title));
    if (const Json* options = input_.find("optionsOri")) {
        JsonObject shown;
        for (const auto& [value, label] : options->members())
            shown.set(value, context.translation && label.isText() ? say(label) : label);
        node.set("options", Json(std::move(shown)));
    }
    // Comes after the ordinary caption so that the wizard text wins on a tab that is not the main
    // one.
    if (!context.isMain)
        if (const Json* wizard = input_.find("captionWizard"))
            node.set("caption", say(*wizard));
    return Json(std::move(node));
}

void FieldBase::createVForm(VFormTarget&, const Form*) const {}

void FieldBase::save(SaveTarget&, const Form*) const {}

PropertyBase::PropertyBase(std::string name, Json defaultValue)
    : name_(std::move(name)), default_(std::move(defaultValue))
{
}

Json PropertyBase::getx(const Form& form) const
{
    // A stored null counts as held; the default comes back only once the entry is erased.
    auto it = form.values_.find(name_);
    return it != form.values_.end() ? it->second : default_;
}

void PropertyBase::setx(Form& form, Json value) const
{
    form.values_.insert_or_assign(name_, std::move(value));
}

void PropertyBase::delx(Form& form) const
{
    if (form.values_.erase(name_) == 0)
        throw base::KeyError(name_);
}

} // namespace dravo::form
