#include "label/description/layout_commands.h"

#include "base/crypto.h"
#include "form/data_field.h"
#include "form/data_object.h"
#include "form/fields.h"
#include "form/resource_field.h"
#include "label/commands/command_forms.h"
#include "label/commands/command_options.h"
#include "label/commands/stored_value.h"
#include "label/description/walk_targets.h"

namespace dravo::label {

using base::Json;
using base::JsonArray;
using form::Choices;
using form::declare;
using form::FieldOptions;
using form::FormClass;

std::string storedText(const Json& value)
{
    // A number in the form it is written in, as the direction of a command is read.
    return value.isNull() ? std::string() : directionText(value);
}

const Json& layoutTabs()
{
    static const Json tabs = JsonArray{"positioning", "wizardGeneral"};
    return tabs;
}

std::string containerOf(const BaseCommand& command)
{
    if (!command.formClass().accessor("container") && !command.extras().contains("container"))
        return {};
    return storedText(command.get("container"));
}

PrepareCommand::PrepareCommand(const FormClass& formClass) : BaseCommand(formClass)
{
    prepareCommand = true;
}

std::string PrepareCommand::container() const
{
    return containerOf(*this);
}

std::unique_ptr<FormClass> SubLabelCommand::declareForm(const CommandForms& forms)
{
    return std::make_unique<FormClass>(
        "SubLabelCommand", std::vector{&forms.namedCommand()},
        std::vector{
            declare<form::ResourceField>("sublabel", _("Sublabel"),
                                         FieldOptions{.tab = JsonArray{"data", "wizardGeneral"},
                                                      .extra = {{"fileSelect", _("Design")}}}),
            declare<form::SelectionField>(
                "scale", _("Scale"), Choices{.options = Json(ynList())},
                FieldOptions{.tab = layoutTabs(), .value = "NO", .extra = {{"yn", true}}}),
            declare<form::SelectionField>(
                "adaptPage", _("Adapt page size"), Choices{.options = Json(ynList())},
                FieldOptions{.tab = "positioning", .value = "NO", .extra = {{"yn", true}}}),
        });
}

SubLabelCommand::SubLabelCommand(const CommandForms& forms)
    : PrepareCommand(forms.of<SubLabelCommand>()), guid_(base::uuid4())
{
}

std::vector<std::string> SubLabelCommand::designs() const
{
    const auto object = data("sublabel");
    std::vector<std::string> ids{storedText(object->value())};
    if (object->mapping().isObject())
        for (const auto& [key, design] : object->mapping().members())
            ids.push_back(storedText(design));
    return ids;
}

void SubLabelCommand::save(form::SaveTarget& target) const
{
    if (auto* walker = dynamic_cast<DesignSaveTarget*>(&target))
        for (const std::string& id : designs())
            walker->saveDesign(id);
}

void SubLabelCommand::createVForm(form::VFormTarget& target) const
{
    BaseCommand::createVForm(target);
    if (auto* builder = dynamic_cast<DesignFormTarget*>(&target))
        for (const std::string& id : designs())
            builder->addLabel(id);
}

std::unique_ptr<FormClass> InputCommand::declareForm(const CommandForms& forms)
{
    return std::make_unique<FormClass>(
        "InputCommand", std::vector{&forms.namedCommand()},
        std::vector{declare<form::DataField>(
            "data", _("Data"), FieldOptions{.tab = JsonArray{"data", "wizardGeneral"}})});
}

InputCommand::InputCommand(const CommandForms& forms) : BaseCommand(forms.of<InputCommand>()) {}

} // namespace dravo::label
