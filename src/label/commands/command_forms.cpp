#include "label/commands/command_forms.h"

#include "base/config.h"
#include "font/font_catalogue.h"
#include "form/data_field.h"
#include "form/fields.h"
#include "label/commands/command_options.h"

namespace dravo::label {

using base::Json;
using base::JsonArray;
using form::Choices;
using form::declare;
using form::FieldOptions;
using form::FormClass;

CommandSettings CommandSettings::fromConfig(const base::Config& config)
{
    return {.visionSupported = config.flag("vision.supported")};
}

const std::vector<std::string>& CommandSettings::builtInFontList()
{
    static const std::vector<std::string> names =
        font::FontCatalogue(std::vector<std::string>{}).fontList;
    return names;
}

namespace {

using Body = std::vector<FormClass::Declaration>;

std::unique_ptr<FormClass> formClass(std::string name, std::vector<const FormClass*> bases,
                                     Body body = {})
{
    return std::make_unique<FormClass>(std::move(name), std::move(bases), std::move(body));
}

FormClass::Declaration tab(std::string attribute, const char* title, const char* id,
                           bool wizard = false)
{
    FieldOptions options{.tab = id};
    if (wizard)
        options.extra.set("_class", Json("Wizard"));
    return declare<form::Tab>(std::move(attribute), title, std::move(options));
}

Body tabbedFormBody()
{
    // The tab strip first, then the tabs in the order the editor shows them.
    return Body{
        declare<form::Tabs>("tabs", "Tabs"),
        tab("pageTab", _("Page"), "page"),
        tab("dataTab", _("Data"), "data"),
        tab("copiesTab", _("Copies"), "copies"),
        tab("languageTab", _("Language"), "language"),
        tab("formatTab", _("Format"), "format"),
        tab("priceformatTab", _("Price Format"), "priceformat"),
        tab("positionTab", _("Positioning"), "positioning"),
        tab("separatorTab", _("Separator"), "separator"),
        tab("tocTab", _("Outline"), "toc"),
        tab("generalTab", _("General"), "general"),
        tab("scriptTab", _("Script"), "script"),
        tab("visionTab", _("Vision"), "vision"),
        tab("lookupTab", _("Lookup"), "lookup"),
        tab("referenceTab", _("Target"), "reference"),
        tab("WizardGeneralTab", _("General"), "wizardGeneral", true),
        tab("WizardPageSizeTab", _("Page Size"), "wizardPageSize", true),
        tab("WizardLabelCountTab", _("Label Count"), "wizardLabelCount", true),
    };
}

} // namespace

CommandForms::CommandForms(CommandSettings settings) : settings_(settings)
{
    // One fixed sequence: the order in which the fields are made is the order of every form.
    tabbedForm_ = formClass("TabbedForm", {}, tabbedFormBody());
    baseCommand_ = formClass("BaseCommand", {tabbedForm_.get()});
    namedWithout_ = formClass(
        "NamedCommandWithoutContainer", {baseCommand_.get()},
        Body{
            declare<form::TextField>(
                "name", _("Field Name"),
                FieldOptions{.tab = "general", .extra = {{"maxlen", 20}, {"_class", "fieldName"}}}),
            declare<form::TextAreaField>(
                "description", _("Field Description"),
                FieldOptions{.tab = "general", .extra = {{"_class", "fieldDescription"}}}),
        });
    named_ = formClass(
        "NamedCommand", {namedWithout_.get()},
        Body{declare<form::SelectionField>(
            "container", _("Container"), Choices{.link = "Container"},
            FieldOptions{.tab = "positioning", .extra = {{"dynaSelect3", "Container"}}})});
    dataBase_ = formClass("DataCommandBase", {named_.get()});
    data_ =
        formClass("DataCommand", {dataBase_.get()},
                  Body{declare<form::DataField>(
                      "data", _("Data"), FieldOptions{.tab = JsonArray{"data", "wizardGeneral"}})});
    Body vision;
    if (settings_.visionSupported)
        vision.push_back(declare<form::SelectionField>(
            "vision_control", _("Action"), Choices{.options = JsonArray{"Ignore", "Stop"}},
            FieldOptions{.tab = "vision", .value = "Ignore"}));
    vision_ = formClass("VisionControl", {}, std::move(vision));
    translated_ = formClass("TranslatedDataCommand", {data_.get()});
    direction_ = formClass("DirectionControl", {},
                           Body{declare<form::SelectionField>(
                               "direction", _("Direction"),
                               Choices{.options = Json(directions()), .translateOptions = false},
                               FieldOptions{.tab = "positioning", .value = "0"})});
    color_ = formClass("ColorControl", {},
                       Body{declare<form::TextField>(
                           "color", _("Color"),
                           FieldOptions{.tab = JsonArray{"format", "wizardGeneral"},
                                        .value = "000000",
                                        .extra = {{"_class", "color"},
                                                  {"titleOri", _("Color for this field")}}})});
}

CommandForms::~CommandForms() = default;

const FormClass& CommandForms::of(std::type_index kind, const Build& build) const
{
    std::lock_guard lock(mutex_);
    auto it = kinds_.find(kind);
    if (it == kinds_.end())
        it = kinds_.emplace(kind, build()).first;
    return *it->second;
}

} // namespace dravo::label
