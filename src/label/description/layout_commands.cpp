#include "label/description/layout_commands.h"

#include "base/crypto.h"
#include "form/data_field.h"
#include "form/fields.h"
#include "form/resource_field.h"
#include "label/commands/command_forms.h"
#include "label/commands/command_options.h"
#include "label/commands/stored_value.h"

namespace dravo::label {

using base::Json;
using base::JsonArray;
using base::JsonObject;
using form::Choices;
using form::declare;
using form::FieldOptions;
using form::FormClass;

namespace {

std::string textOf(const Json& value)
{
    if (value.isNull())
        return {};
    if (value.isText())
        return value.text();
    return base::toJson(value);
}

const Json& layoutTabs()
{
    static const Json tabs = JsonArray{"positioning", "wizardGeneral"};
    return tabs;
}

} // namespace

std::string containerOf(const BaseCommand& command)
{
    if (!command.formClass().accessor("container") && !command.extras().contains("container"))
        return {};
    return textOf(command.get("container"));
}

PrepareCommand::PrepareCommand(const FormClass& formClass) : BaseCommand(formClass)
{
    prepareCommand = true;
}

std::string PrepareCommand::container() const
{
    return containerOf(*this);
}

std::unique_ptr<FormClass> ContainerCommand::declareForm(const CommandForms& forms)
{
    return std::make_unique<FormClass>(
        "ContainerCommand", std::vector{&forms.namedCommand()},
        std::vector{
            declare<form::SelectionField>("axis", _("Axis"),
                                          Choices{.options = JsonObject{{"X", "X"}, {"Y", "Y"}}},
                                          FieldOptions{.tab = layoutTabs(), .value = "X"}),
            declare<form::SelectionField>("strategy", _("Strategy"),
                                          Choices{.options = JsonObject{{"MAGNIFY", _("Magnify")},
                                                                        {"CENTER", _("Center")},
                                                                        {"FRONT", _("Front")},
                                                                        {"BACK", _("Back")}}},
                                          FieldOptions{.tab = layoutTabs(), .value = "MAGNIFY"}),
            declare<form::HiddenField>(
                "guid", _("Guid"),
                FieldOptions{.value = "", .extra = {{"_class", "containerGuid wizardGeneral"}}}),
        });
}

ContainerCommand::ContainerCommand(const CommandForms& forms)
    : PrepareCommand(forms.of<ContainerCommand>())
{
}

std::string ContainerCommand::guid() const
{
    return textOf(get("guid"));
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

std::unique_ptr<FormClass> InputCommand::declareForm(const CommandForms& forms)
{
    return std::make_unique<FormClass>(
        "InputCommand", std::vector{&forms.namedCommand()},
        std::vector{declare<form::DataField>(
            "data", _("Data"), FieldOptions{.tab = JsonArray{"data", "wizardGeneral"}})});
}

InputCommand::InputCommand(const CommandForms& forms) : BaseCommand(forms.of<InputCommand>()) {}

} // namespace dravo::label
