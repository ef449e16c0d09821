/*
 * Builds two example form tables as function-local statics and renders the first to JSON. Each
 * table is constructed on the first call of its function, which the language makes thread-safe,
 * and stays until the program ends, so the returned references remain valid. The forms have no
 * bases and share no field, so it does not matter which is built first.
 */
#include "form/sample_forms.h"

#include "form/fields.h"

namespace dravo::form::sample {

using base::Json;
using base::JsonArray;
using base::JsonObject;

const JsonObject& angels()
{
    static const JsonObject map{{"0", "0"}, {"90", "90"}, {"180", "180"}, {"270", "270"}};
    return map;
}

const FormClass& fieldCommand()
{
    // The braced list constructs the fields in the order written, and that becomes the order of
    // the table, so moving a declaration moves the field. A field joins the container that carries
    // the same `.tab` or `.fieldset` text: "color" belongs to the field set through "Print", not
    // through its attribute name or its caption "Printer".
    static const FormClass form(
        "FieldCommand", {},
        {
            declare<TextField>("name", "name", FieldOptions{.extra = {{"maxlen", 20}}}),
            declare<TextField>("description", "Description",
                               FieldOptions{.extra = {{"maxlen", 20}}}),
            declare<Fieldset>("fieldset", "Printer", FieldOptions{.fieldset = "Print"}),
            declare<TextField>("color", "Color", FieldOptions{.fieldset = "Print"}),
            declare<SelectionField>("direction", "Direction", Choices{.options = angels()},
                                    FieldOptions{.fieldset = "Print"}),
            declare<SelectionField>(
                "format", "Format",
                Choices{.options = JsonArray{"text", "number", "1", "2", "3", "4", "5"}}),
            declare<Tabs>("tabs", "Tabs"),
            declare<Tab>("tab1", "TestTab1", FieldOptions{.tab = "tab1"}),
            declare<TextField>("tab1data", "Tab1data", FieldOptions{.tab = "tab1"}),
            declare<SelectionField>(
                "xpath", "XPath1", Choices{},
                FieldOptions{.tab = "tab1", .extra = {{"dynaSelect", "values"}}}),
            declare<SelectionField>(
                "sample", "Sample", Choices{.link = "xpath"},
                FieldOptions{.tab = "tab1", .extra = {{"dynaSelect2", "values"}}}),
            declare<Tab>("tab2", "TestTab2", FieldOptions{.tab = "tab2"}),
            declare<TextField>("tab2data", "Tab2data", FieldOptions{.tab = "tab2"}),
        });
    return form;
}

const FormClass& barCommand()
{
    // With neither `.tab` nor `.fieldset` set, these fields all lie on the form itself.
    static const FormClass form(
        "BarCommand", {},
        {
            declare<TextField>("name", "name", FieldOptions{.extra = {{"maxlen", 20}}}),
            declare<TextField>("description", "Description",
                               FieldOptions{.extra = {{"maxlen", "20"}}}),
            declare<SelectionField>("barcodeType", "BarcodeType",
                                    Choices{.options = JsonArray{"EAN-13", "EAN-8", "Code-128"}}),
            declare<SelectionField>("xpath", "XPath1", Choices{},
                                    FieldOptions{.extra = {{"dynaSelect", "values"}}}),
            declare<SelectionField>("sample", "Sample", Choices{.link = "xpath"},
                                    FieldOptions{.extra = {{"dynaSelect2", "values"}}}),
            declare<SelectionField>("humanReadable", "HumanReadable",
                                    Choices{.options = JsonArray{"Yes", "No"}}),
        });
    return form;
}

std::string fieldCommandJson()
{
    // Default options: framed, untranslated and starting at the form itself. The text is rendered
    // anew on each call.
    return base::toJson(fieldCommand().render());
}

} // namespace dravo::form::sample
