/*
 * Declares the form of a design's "#Label" entry and turns its stored settings into the set-up of
 * a canvas. On loading, `restore` reads the fields first, then lays out a job's page grid, sizes a
 * simulation canvas for an embedded design, or takes over the host's sizes. On drawing, `printOut`
 * prepares the canvas for one label and passes the outline and target type to the job through
 * `JobState`. The helpers before the class methods convert lengths to points and refuse numbers no
 * page can hold. Saving and the value form walk the same settings for the files and separator
 * designs they name.
 */
#include "label/description/label_command.h"

#include "base/config.h"
#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "form/data_field.h"
#include "form/data_object.h"
#include "form/fields.h"
#include "label/canvas/design_limits.h"
#include "label/commands/command_forms.h"
#include "label/commands/command_options.h"
#include "label/commands/stored_value.h"
#include "label/description/job_state.h"
#include "label/description/label_tables.h"
#include "label/description/layout_commands.h"
#include "label/description/simul_canvas.h"
#include "label/description/walk_targets.h"
#include "pdf/page_format.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dravo::label {

using base::Json;
using base::JsonArray;
using base::JsonObject;
using form::Choices;
using form::declare;
using form::FieldOptions;
using form::FormClass;

// The lookup flag decides whether `generalPart` declares "label_key". The reference flag decides
// whether `referencePart` is declared and whether `getAddress` yields an address.
LabelCommandSettings LabelCommandSettings::fromConfig(const base::Config& config)
{
    return {.lookupSupported = config.flag("lookup.supported"),
            .referenceSupported = config.flag("reference.supported")};
}

namespace {

using Body = std::vector<FormClass::Declaration>;

/// The designer's page-size helper: which settings hold the page size and resolution, the
/// format table it fills them from, and the settings it converts when the unit changes.
Json pageSizeKeyword(const pdf::PageFormats& formats)
{
    // Sizes go in as the format table holds them. A format without a resolution gets no
    // "resolution" key, so a reader of the table must expect it to be absent.
    JsonObject formatTab;
    for (const auto& [name, format] : formats.formatTab()) {
        JsonObject size{{"x", format.x}, {"y", format.y}};
        if (format.resolution)
            size.set("resolution", *format.resolution);
        formatTab.set(name, Json(std::move(size)));
    }
    JsonObject factors;
    for (const auto& [unit, factor] : conversion)
        factors.set(std::string(unit), factor);
    // These strings repeat the field names declared in `pagePart` and `borderPart`, and nothing
    // ties the two together at compile time: a renamed field must be renamed here as well.
    // "convert" lists the lengths that depend on the unit; label counts and resolution do not.
    return Json(JsonObject{
        {"pageHeight", "label_page_height"},
        {"pageWidth", "label_page_width"},
        {"pageResolution", "label_resolution"},
        {"formatTab", Json(std::move(formatTab))},
        {"conversion", Json(std::move(factors))},
        {"convert", JsonArray{"label_page_width", "label_page_height", "label_left_border",
                              "label_right_border", "label_top_border", "label_bottom_border"}},
    });
}

Json formatOptions(const pdf::PageFormats& formats)
{
    JsonObject options;
    for (const auto& [name, text] : formats.formatList())
        options.set(name, text);
    return Json(std::move(options));
}

// Each value serves as both stored key and displayed text, so what the designer shows is exactly
// what the code compares, such as "Mono", and it is not translated.
template <std::size_t N>
Json ownOptions(const std::array<std::string_view, N>& values)
{
    JsonObject options;
    for (std::string_view v : values)
        options.set(std::string(v), std::string(v));
    return Json(std::move(options));
}

// Built on the first call and shared afterwards. A field given these tabs appears both on the page
// tab and in the wizard.
const Json& pageTabs()
{
    static const Json tabs = JsonArray{"page", "wizardGeneral"};
    return tabs;
}

// Fields join the set by giving the same `id` as their own `fieldset`. The id may differ from the
// field name: "label_esl_size_set" is joined through "esl_size".
FormClass::Declaration fieldset(std::string name, const char* caption, Json tab, const char* id,
                                JsonObject extra = {})
{
    return declare<form::Fieldset>(
        std::move(name), caption,
        FieldOptions{.tab = std::move(tab), .fieldset = id, .extra = std::move(extra)});
}

// The stored number is in the unit chosen for the paper, not in points; `length` applies the
// factor when the design is loaded.
FormClass::Declaration border(std::string name, const char* caption)
{
    return declare<form::NumberField>(
        std::move(name), caption,
        FieldOptions{.tab = "page",
                     .fieldset = "label_border_set",
                     .value = "0",
                     .extra = {{"range", JsonArray{0, 4000}},
                               {"titleOri", _("In unit used for paper size")}}});
}

// There are no fixed choices: the value is the design picked through "fileSelect". When none is
// picked, `save` and `createVForm` pass an empty name on.
FormClass::Declaration separator(std::string name, const char* caption)
{
    return declare<form::SelectionField>(std::move(name), caption, Choices{},
                                         FieldOptions{.tab = "separator",
                                                      .fieldset = "label_header_set",
                                                      .extra = {{"fileSelect", "Design"}}});
}

FormClass::Declaration pageCount(std::string name, const char* caption, const char* hint)
{
    return declare<form::NumberField>(
        std::move(name), caption,
        FieldOptions{.tab = pageTabs(),
                     .fieldset = "label_count_set",
                     .value = "1",
                     .extra = {{"range", JsonArray{1, 100}},
                               {"titleOri", hint},
                               {"captionWizard", caption},
                               {"style", "width:3em; text-align:right;"}}});
}

// Matches the plain function type a field's setter needs and forwards to the member. A form that
// is no `LabelCommand` is left alone.
void scriptSetter(form::Form& form, const Json& value, const form::LoadContext&)
{
    if (auto* command = dynamic_cast<LabelCommand*>(&form))
        command->scriptSetter(value);
}

// The settings up to the lookup key.
void generalPart(Body& body, const LabelCommandSettings& settings)
{
    body.push_back(
        declare<form::TextField>("name", _("Design Name"),
                                 FieldOptions{.tab = JsonArray{"general", "wizardGeneral"},
                                              .extra = {{"maxlen", 20}, {"_class", "fieldName"}}}));
    // The program version is the field's default, so a newly made entry starts out with the
    // version that made it.
    body.push_back(declare<form::HiddenField>("label_version_created", _("Version"),
                                              FieldOptions{.value = std::string(VERSION)}));
    body.push_back(
        declare<form::HiddenField>("label_edited", _("Edited"), FieldOptions{.value = "YES"}));
    body.push_back(declare<form::TextAreaField>(
        "label_description", _("Design Description"),
        FieldOptions{.tab = "general", .extra = {{"_class", "fieldDescription"}}}));
    // Without lookup support the field does not exist at all, which is why `setUpLabel` asks for
    // its accessor before reading it.
    if (settings.lookupSupported)
        body.push_back(declare<form::DataField>("label_key", _("Key for Lookup"),
                                                FieldOptions{.tab = "lookup", .value = ""}));
}

// The paper, its resolution and the labels on it.
void pagePart(Body& body, const pdf::PageFormats& formats)
{
    body.push_back(
        fieldset("label_page_size_set", _("Paper Size"), pageTabs(), "label_page_size_set"));
    // The default format and the default width and height below describe the same sheet: 612 × 792
    // points at 72 points per inch is 8.5 × 11 inches, US Letter. Change them together.
    body.push_back(declare<form::SelectionField>(
        "label_page_format", _("Format or Unit"), Choices{.options = formatOptions(formats)},
        FieldOptions{.tab = pageTabs(),
                     .fieldset = "label_page_size_set",
                     .value = "PortraitLetter",
                     .extra = {{"pageSize", pageSizeKeyword(formats)}}}));
    // Width and height differ in name, default and hint alone. They are numbers in the selected
    // unit, or points when a named format is selected.
    const auto size = [&](std::string name, const char* caption, const char* value,
                          const char* hint) {
        body.push_back(
            declare<form::NumberField>(std::move(name), caption,
                                       FieldOptions{.tab = pageTabs(),
                                                    .fieldset = "label_page_size_set",
                                                    .value = value,
                                                    .extra = {{"range", JsonArray{1, 4000}},
                                                              {"readonly", "true"},
                                                              {"titleOri", hint},
                                                              {"captionWizard", caption}}}));
    };
    size("label_page_width", _("Width"), "612",
         _("Width of the paper in point (except if unit selected). Read-only if format "
           "selected"));
    size("label_page_height", _("Height"), "792",
         _("Height of the paper in point (except if unit selected). Read-only if format "
           "selected"));
    body.push_back(declare<form::NumberField>(
        "label_resolution", _("Resolution"),
        FieldOptions{.tab = pageTabs(),
                     .fieldset = "label_page_size_set",
                     .value = "600",
                     .extra = {{"range", JsonArray{60, 2400}},
                               {"titleOri", _("Printing resolution in DPI")}}}));
    body.push_back(
        fieldset("label_count_set", _("Labels per Page"), pageTabs(), "label_count_set"));
    body.push_back(pageCount("label_count_x", _("Horizontal"),
                             _("Number of labels per page in horizontal direction")));
    body.push_back(pageCount("label_count_y", _("Vertical"),
                             _("Number of labels per page in vertical direction")));
    body.push_back(declare<form::ParagraphField>(
        "label_count_prefix",
        _("<b>Important Note</b><p>The complete edit area on the next screen shows just "
          "<b>one label</b></p>"),
        FieldOptions{.tab = "wizardGeneral", .fieldset = "label_count_set"}));
}

// The sample data and the pull address.
void dataPart(Body& body)
{
    body.push_back(fieldset("label_data_set", _("Sample Data Source"), "data", "label_data_set",
                            {{"_class", "break"}}));
    body.push_back(declare<form::SelectionField>(
        "label_data", _("Data File"), Choices{},
        FieldOptions{.tab = "data",
                     .fieldset = "label_data_set",
                     .extra = {{"fileSelect", "Data"}, {"help", "/tip5.html"}}}));
    // Hidden, but it steers two things: `setUpLabel` picks the data reader by it, and `save` uses
    // it as the ending of the sample data file.
    body.push_back(declare<form::HiddenField>("label_data_format"));
    // The stored path becomes `labelPath` in the page set-up, the node at which one record's data
    // starts. "open" goes with the path choices read from the data's structure.
    body.push_back(declare<form::SelectionField>(
        "label_xpath", _("XPath"), Choices{},
        FieldOptions{.tab = "data",
                     .fieldset = "label_data_set",
                     .value = "/",
                     .extra = {{"dynaSelect", "struct"},
                               {"open", true},
                               {"titleOri", _("Root Node of Label in File")}}}));
    body.push_back(fieldset("label_pull_set",
                            _("Specify only when website with special pull protocol is used"),
                            "data", "label_pull_set"));
    body.push_back(declare<form::TextField>("label_pull_url", _("Pull URL"),
                                            FieldOptions{.tab = "data",
                                                         .fieldset = "label_pull_set",
                                                         .value = "",
                                                         .extra = {{"style", "width:50em;"}}}));
}

// Borders, the positioning aid, mirroring and copies.
void borderPart(Body& body)
{
    body.push_back(fieldset("label_border_set", _("Page Border"), "page", "label_border_set"));
    body.push_back(border("label_left_border", _("Left")));
    body.push_back(border("label_right_border", _("Right")));
    body.push_back(border("label_top_border", _("Top")));
    body.push_back(border("label_bottom_border", _("Bottom")));
    body.push_back(fieldset("label_positioning_set", _("Positioning Aid for preprinted Labels"),
                            "page", "label_positioning_set"));
    body.push_back(declare<form::SelectionField>(
        "label_background", _("Design Background"), Choices{},
        FieldOptions{.tab = "page",
                     .fieldset = "label_positioning_set",
                     .extra = {{"fileSelect", "Graphic"},
                               {"titleOri", _("Optional scanned image of preprinted form to "
                                              "simplify positioning")}}}));
    body.push_back(declare<form::SelectionField>(
        "label_mirror", _("Mirror Label in PDF"), Choices{.options = Json(ynList())},
        FieldOptions{.tab = "page", .value = "NO", .extra = {{"yn", true}}}));
    // A data field, not a number: it is evaluated for each record, so copies may come from the
    // data. `JsonLabel::copies` cuts fractions off, so that 2.7 gives 2 copies, and takes 1 for
    // what is no number.
    body.push_back(declare<form::DataField>("label_count", _("Copies to Print (Default: 1)"),
                                            FieldOptions{.tab = "copies", .value = ""}));
}

// The separator designs and the language.
void separatorPart(Body& body)
{
    body.push_back(fieldset("label_header_set", _("Labels optionally printed to separate Output"),
                            "separator", "label_header_set", {{"_class", "break"}}));
    body.push_back(separator("label_job_header", _("Job Header Label")));
    body.push_back(separator("label_job_trailer", _("Job Trailer Label")));
    body.push_back(separator("label_item_header", _("Item Header Label")));
    body.push_back(separator("label_item_trailer", _("Item Trailer Label")));
    body.push_back(separator("label_page_header", _("Page Header Label")));
    body.push_back(separator("label_page_trailer", _("Page Trailer Label")));
    // Evaluated anew in `printOut`, so labels of the same job may be mapped in different
    // languages.
    body.push_back(declare<form::DataField>("label_lng", _("Language for Mapping"),
                                            FieldOptions{.tab = "language", .value = ""}));
}

// Where the labels go: printer, shelf label or mail.
void referencePart(Body& body)
{
    // This part is declared only when references are supported. The default "Print" agrees with
    // what `setting` answers when the field is not there, so both kinds of server treat a plain
    // design alike.
    body.push_back(declare<form::SelectionField>(
        "label_reference_type", _("Target Type"), Choices{.options = ownOptions(referenceTypes)},
        FieldOptions{.tab = "reference", .value = "Print", .extra = {{"help", "/tip10.html"}}}));
    body.push_back(declare<form::DataField>("label_reference", _("Target"),
                                            FieldOptions{.tab = "reference", .value = ""}));
    body.push_back(declare<form::SelectionField>(
        "label_indirect_reference", _("Indirect Reference"), Choices{.options = Json(ynList())},
        FieldOptions{.tab = "reference", .value = "NO", .extra = {{"yn", true}}}));
    body.push_back(fieldset("label_esl_size_set", _("ESL Size"), "reference", "esl_size"));
    body.push_back(declare<form::NumberField>(
        "label_xSize", _("Pixel X"), FieldOptions{.tab = "reference", .fieldset = "esl_size"}));
    body.push_back(declare<form::NumberField>(
        "label_ySize", _("Pixel Y"), FieldOptions{.tab = "reference", .fieldset = "esl_size"}));
    body.push_back(declare<form::SelectionField>(
        "label_colors", _("Colors"), Choices{.options = ownOptions(eslColors)},
        FieldOptions{.tab = "reference", .fieldset = "esl_size", .value = "Mono"}));
}

// The label script and the outline text.
void scriptPart(Body& body)
{
    // The setter also hands the text to the command, which keeps it in `wrkLabelScript` for
    // `printOut` to run.
    body.push_back(declare<form::TextAreaField>(
        "labelScript", _("Script"),
        FieldOptions{.tab = "script",
                     .setter = scriptSetter,
                     .value = "",
                     .extra = {{"_class", "scriptEditorField"}, {"help", "/tip8.html"}}}));
    body.push_back(declare<form::DataField>("label_ToC", _("Table of Contents in PDF"),
                                            FieldOptions{.tab = "toc", .value = ""}));
}

/// A length setting of the page in points: the stored number × `f`. ValueError for anything
/// else, and for a length beyond the largest page either way.
double length(const BaseCommand& command, const char* name, double f)
{
    // With a factor of 72, a stored 8.5 becomes 612 points. The comparison below is negated on
    // purpose: NaN fails every comparison, so it is refused together with lengths that are too
    // large.
    const double points = toReal(command.get(name), name) * f;
    if (!(std::abs(points) <= kLargestPage))
        throw base::ValueError(base::format("{}: a page measures at most {} pt ({} in), not {} pt",
                                            name, kLargestPage, kLargestPage / 72, points));
    return points;
}

/// A count of labels across or down the page that lies beyond what a page holds.
[[noreturn]] void tooManyLabels(const char* name, std::int64_t n)
{
    throw base::ValueError(base::format(
        "{}: a page holds at most {} labels across and down, not {}", name, kMostLabelsAcross, n));
}

/// A label count on a label canvas: a whole number, else 1. ValueError for more than a page
/// holds.
int countOr1(const BaseCommand& command, const char* name)
{
    // Text that is no whole number gives 1 here, while `count` throws for it. A 0 or a negative
    // number is a whole number and passes through, to be refused by `cell`.
    const std::optional<std::int64_t> n = readInteger(command.get(name));
    if (!n)
        return 1;
    if (*n > kMostLabelsAcross)
        tooManyLabels(name, *n);
    // The cast is made only after the value is raised to the smallest int. A count of -5000000000
    // becomes that smallest int and is then refused by `cell` as less than one label.
    return static_cast<int>(std::max<std::int64_t>(*n, std::numeric_limits<int>::min()));
}

/// A label count on a simulation canvas, where nothing falls back: ValueError unless whole,
/// and for more than a page holds.
int count(const BaseCommand& command, const char* name)
{
    // Zero and small negative counts are let through here: `cell` refuses them inside the guarded
    // part of `setUpSimulation`, where the host's cell takes over.
    const std::int64_t n = toInteger(command.get(name), name);
    if (n > kMostLabelsAcross)
        tooManyLabels(name, n);
    // Keeps the cast below within what an int holds.
    if (n < std::numeric_limits<int>::min())
        throw base::ValueError(std::string(name) + ": a page needs at least one label");
    return static_cast<int>(n);
}

/// `extent` less two borders, split among `n` labels. The borders are read here, so that a
/// caller may guard their reading with the division.
double cell(const BaseCommand& command, double extent, const char* before, const char* after,
            const char* countName, int n, double f)
{
    // With points as the unit, a page 612 wide with borders of 18 on both sides leaves 576, and 3
    // labels across get 192 each. Borders wider than the page give a negative size, which is not
    // checked here.
    const double rest = extent - length(command, before, f) - length(command, after, f);
    // Doubles do not fail on a division by zero: a count of 0 is refused here, and a negative
    // one, which would lay the labels out backwards off the page.
    if (n < 1)
        throw base::ValueError(std::string(countName) + ": a page needs at least one label");
    // The borders were read before the count was checked, so a design with both a bad border and a
    // bad count reports the border.
    return rest / n;
}

/// How many host cells of `host` points a label of `extent` points takes. A hair below a
/// whole number counts as that number, so that a design exactly one cell wide takes one cell.
int cellsNeeded(double extent, double host)
{
    // Checked before the division, which for doubles would yield infinity or NaN instead of
    // failing.
    if (host == 0)
        throw base::ValueError("the host cell has no size");
    // A label of 201 points in host cells of 100 gives 2.01 and takes 3 cells. One of 200.00000001
    // points would round up to 3 as well, but the small deduction brings it below 2 and it takes
    // 2.
    const double cells = std::ceil(extent / host - 1e-9);
    // Must come before the cast, which is undefined for NaN, infinity and values outside the range
    // of int.
    if (!std::isfinite(cells) || cells > std::numeric_limits<int>::max() ||
        cells < std::numeric_limits<int>::min())
        throw base::ValueError("the embedded design takes no whole number of cells");
    return static_cast<int>(cells);
}

} // namespace

std::unique_ptr<FormClass> LabelCommand::declareForm(const CommandForms& forms,
                                                     const LabelCommandSettings& settings,
                                                     const pdf::PageFormats& formats)
{
    // The fields are made here, one after the other, in the order the designer shows them.
    Body body;
    // The order of these calls is the order of the fields in the form, so moving one moves its
    // fields in the designer.
    generalPart(body, settings);
    pagePart(body, formats);
    dataPart(body);
    borderPart(body);
    separatorPart(body);
    // Servers without references have none of these fields. Code that needs one must go through
    // `setting`, or check `referenceSupported` first as `getAddress` does.
    if (settings.referenceSupported)
        referencePart(body);
    scriptPart(body);
    return std::make_unique<FormClass>("LabelCommand", std::vector{&forms.baseCommand()},
                                       std::move(body));
}

LabelCommand::LabelCommand(const FormClass& formClass, const LabelCommandSettings& settings)
    : BaseCommand(formClass), settings_(settings)
{
}

// Reads a setting as text by name. Nothing comes back for a name that is neither a field of this
// form nor stored among the extras, nor for a null value; an empty string does come back as such,
// so callers test for both.
std::optional<std::string> LabelCommand::setting(std::string_view name) const
{
    // Extras are searched too, so a value stored for a field that this server does not declare can
    // still be read. The fixed "Print" is given only if the entry holds no target type of its own.
    if (!formClass().accessor(name) && !extras().contains(name)) {
        // The target type of a server without targets is fixed.
        if (name == "label_reference_type")
            return "Print";
        return std::nullopt;
    }
    const Json value = get(name);
    if (value.isNull())
        return std::nullopt;
    return storedText(value);
}

void LabelCommand::scriptSetter(const Json& newVal)
{
    // Anything but non-empty text leaves `wrkLabelScript` as it was. While it holds nothing,
    // `printOut` runs no script.
    if (newVal.isText() && !newVal.text().empty())
        wrkLabelScript = newVal.text();
}

// The base class must restore the fields first, since the factor, sizes and resolution below are
// read from them. An error on the way may leave the target partly set up.
void LabelCommand::restore(LoadTarget& target, const Json& entry, const form::LoadContext& context)
{
    // Taken before anything is changed: the fields are restored against the geometry the target
    // has on entry, not the one this entry is about to give it.
    const LabelGeometry size = target.geometry();
    BaseCommand::restore(entry, LabelSize{size.xSize, size.ySize}, context);
    // The factor is kept in the member as well as used here. A missing page format is looked up as
    // an empty name.
    const double f = conversionFactor =
        label::conversionFactor(setting("label_page_format").value_or(""));
    if (SimulCanvas* simulation = target.simulation()) {
        // With `scale` set, the design's own page size, borders and counts are not read at all, so
        // mistakes in them do not stop it from loading here. The resolution is still checked
        // below.
        if (simulation->scale) {
            // The embedded design is fitted to the host: it takes the host's sizes.
            const LabelGeometry real = simulation->realCanvas.geometry();
            simulation->xSize = real.xSize;
            simulation->ySize = real.ySize;
            simulation->xPageSize = real.xPageSize;
            simulation->yPageSize = real.yPageSize;
        } else {
            setUpSimulation(*simulation, f);
        }
    } else {
        setUpLabel(target, f);
    }
    // Read in all three cases, after the sizes are set. The negated range test also refuses NaN.
    const double dpi = toReal(get("label_resolution"), "label_resolution");
    if (!(dpi >= 1 && dpi <= kFinestResolution))
        throw base::ValueError(base::format("label_resolution: a printer resolution lies between 1 "
                                            "and {} dpi, not {}",
                                            kFinestResolution, dpi));
    target.setResolution(dpi);
}

// Collects the whole set-up in a local value and hands it over in one call at the end, so a
// setting that throws leaves the target without a half-filled page.
void LabelCommand::setUpLabel(LoadTarget& target, double f)
{
    PageSetup setup;
    setup.labelPath = setting("label_xpath").value_or("");
    // The data object itself is passed on, not a value: there is no record to evaluate it against
    // while the design is loading.
    setup.counterPath = data("label_count");
    setup.labelPageFormat = setting("label_page_format").value_or("");
    setup.xPageSize = length(*this, "label_page_width", f);
    setup.yPageSize = length(*this, "label_page_height", f);
    // Each count is already capped on its own; the product is capped next, because two permitted
    // counts may still make too many labels together. Counts below 1 skip that test and fail in
    // `cell`.
    setup.dimensions = {countOr1(*this, "label_count_x"), countOr1(*this, "label_count_y")};
    if (const auto [across, down] = setup.dimensions;
        across > 0 && down > 0 && across * down > kMostLabelsOnPage)
        throw base::ValueError(base::format("label_count_x, label_count_y: a page holds at most {} "
                                            "labels, not {} × {}",
                                            kMostLabelsOnPage, across, down));
    setup.xSize = cell(*this, setup.xPageSize, "label_left_border", "label_right_border",
                       "label_count_x", setup.dimensions.first, f);
    setup.ySize = cell(*this, setup.yPageSize, "label_top_border", "label_bottom_border",
                       "label_count_y", setup.dimensions.second, f);
    // The left and top borders place the first cell. The right and bottom ones matter only for the
    // cell size worked out above.
    setup.xOffset = length(*this, "label_left_border", f);
    setup.yOffset = length(*this, "label_top_border", f);
    setup.dataFormat = setting("label_data_format");
    // The reader is chosen from the stored format name, with an empty name when there is none, so
    // `dataParser` is filled in either case.
    setup.dataParser = std::string(readerFor(setup.dataFormat.value_or("")));
    setup.labelData = setting("label_data");
    if (formClass().accessor("label_key"))
        setup.labelKey = data("label_key");
    target.setUp(setup);
}

// Works out the size of an embedded design and how many host cells it covers. On entry
// `canvas.xSize` and `canvas.ySize` are still the host cell's size; they are replaced at the end.
void LabelCommand::setUpSimulation(SimulCanvas& canvas, double f)
{
    const double pageWidth = length(*this, "label_page_width", f);
    const double pageHeight = length(*this, "label_page_height", f);
    // Page size and counts are read outside the guarded block, so a page width or count that is no
    // number stops the load instead of falling back to the host's cell.
    const int across = count(*this, "label_count_x");
    const int down = count(*this, "label_count_y");
    double width = 0, height = 0;
    // Guards the borders, the division and the cell counts. A count of 0, for instance, throws in
    // `cell` and the host's cell is used.
    try {
        width = cell(*this, pageWidth, "label_left_border", "label_right_border", "label_count_x",
                     across, f);
        height = cell(*this, pageHeight, "label_top_border", "label_bottom_border", "label_count_y",
                      down, f);
        // Where its first cell sits on a page of its own size.
        canvas.xOffset = length(*this, "label_left_border", f);
        canvas.yOffset = length(*this, "label_top_border", f);
        // Must run before `canvas.xSize` and `canvas.ySize` are overwritten below, or the design
        // would be measured against itself and come out as one cell.
        canvas.xNeeded = cellsNeeded(width, canvas.xSize);
        canvas.yNeeded = cellsNeeded(height, canvas.ySize);
    } catch (const base::Error&) {
        // A design that cannot say its own size is drawn in the host's cell.
        const LabelGeometry real = canvas.realCanvas.geometry();
        width = real.xSize;
        height = real.ySize;
    }
    // Label size may have come from the host, but the page size is the design's own in either
    // case.
    canvas.xSize = width;
    canvas.ySize = height;
    canvas.xPageSize = pageWidth;
    canvas.yPageSize = pageHeight;
}

// Runs at the start of a label and leaves the canvas ready for the entries that follow. Mirroring
// comes before any drawing, and the black colour and 12 point font are set before the script,
// which may therefore replace them.
void LabelCommand::printOut(Label& canvas)
{
    if (const auto name = setting("name"); name && !name->empty())
        canvas.setTitle(*name);
    if (setting("label_mirror") == "YES") {
        // Within the label's own saved state, which ends the mirroring with the label.
        canvas.translate(canvas.xSize, 0);
        // Flipping alone would put the label to the left of its cell; the shift by its width
        // brings it back. In a label 192 wide, a point at 10 lands at 182.
        canvas.scale(-1.0, 1.0);
    }
    canvas.setColor({0, 0, 0});
    canvas.setFont("Helvetica", 12);
    if (wrkLabelScript)
        canvas.runScript(*wrkLabelScript, Json());
    // Evaluated after the script has run, against the canvas that holds the current record.
    canvas.setLanguage(data("label_lng")->evaluate(&canvas));
    // Other canvases fail this cast, so they get neither outline entries nor a job type.
    // `JsonLabel` ignores the type while it draws a separator.
    if (auto* job = dynamic_cast<JobState*>(&canvas)) {
        addToOutline(canvas, job->outline());
        job->setJobType(setting("label_reference_type").value_or("Print"));
    }
}

// Texts A, A, A, B on pages 1, 1, 2, 2 give: A with key 1 and its page "1" with key 2; nothing for
// the second label; page "2" with key 3; then B with key 4 and its page "1" with key 5.
void LabelCommand::addToOutline(Label& canvas, OutlineState& outline) const
{
    // A label without a text changes nothing in the state, so the group before it goes on if the
    // next label has the same text again.
    const std::string toc = data("label_ToC")->evaluate(&canvas);
    // "label_ToC" is what a reference without data yields: its own name.
    if (toc.empty() || toc == "label_ToC")
        return;
    // Counts up before issuing the key, so the first is "1". The key is bound to the canvas's
    // current page and must be used for the entry added right after it.
    const auto bookmark = [&] {
        ++outline.bookmarkId;
        const std::string key = std::to_string(outline.bookmarkId);
        canvas.bookmarkPage(key);
        return key;
    };
    // Before the first group `outline.toc` is empty, which differs from any text, so the first
    // text opens a group. Only the last text is remembered: A, B, A makes three groups.
    if (toc != outline.toc) {
        canvas.addOutlineEntry(toc, bookmark(), 0, true);
        // The group and its first page entry get separate keys, though both lead to the same page.
        const std::string key = bookmark();
        outline.toc = toc;
        outline.bookmarkPageNo = 1;
        outline.bookmarkCurPage = canvas.getPageNumber();
        canvas.addOutlineEntry("1", key, 1);
    } else if (canvas.getPageNumber() != outline.bookmarkCurPage) {
        // Reached when the group goes on to another page. The entry shows the page's number within
        // the group, while `bookmarkCurPage` keeps the document's page number for the comparison.
        const std::string key = bookmark();
        ++outline.bookmarkPageNo;
        outline.bookmarkCurPage = canvas.getPageNumber();
        canvas.addOutlineEntry(std::to_string(outline.bookmarkPageNo), key, 1);
    }
}

namespace {

/// The separator designs in the order they are walked.
constexpr const char* kSeparators[] = {"label_job_header",  "label_job_trailer",
                                       "label_item_header", "label_item_trailer",
                                       "label_page_header", "label_page_trailer"};

} // namespace

// Hands the files and designs this entry refers to over to a design walker; for any other save
// target there is nothing to do.
void LabelCommand::save(form::SaveTarget& target) const
{
    auto* walker = dynamic_cast<DesignSaveTarget*>(&target);
    if (!walker)
        return;
    // Without a format there is no file ending to save the sample data under, so the data is
    // skipped. A format of "csv" gives the ending ".csv".
    if (const auto format = setting("label_data_format"); format && !format->empty()) {
        // A failure to save the sample data is logged and the walk goes on. Failures for the
        // background or the separators below are not caught and reach the caller.
        try {
            walker->save(setting("label_data").value_or(""), "Data", "." + *format);
        } catch (const std::exception&) {
            base::logger("trylabel").exception("Saving label data");
        }
    }
    // Names that are not set are passed on as empty strings, here and for the separators.
    walker->saveGraphic(setting("label_background").value_or(""));
    for (const char* separator : kSeparators)
        walker->saveDesign(setting(separator).value_or(""));
}

void LabelCommand::createVForm(form::VFormTarget& target) const
{
    // The hidden input starts out empty and is added only when the design names sample data; it
    // does not carry the name of the file.
    if (const auto data = setting("label_data"); data && !data->empty())
        target.appendForm(JsonObject{{"id", "labelData"},
                                     {"type", "hidden"},
                                     {"name", "labelData"},
                                     {"style", "display:none;"},
                                     {"value", ""}});
    // The separators are added before this entry's own form, in the order of `kSeparators`.
    if (auto* builder = dynamic_cast<DesignFormTarget*>(&target))
        for (const char* separator : kSeparators)
            builder->addLabel(setting(separator).value_or(""));
    BaseCommand::createVForm(target);
}

// Gives nothing on a server without references and an empty string for a record without a target.
// `JsonLabel::getReferences` treats both as no target, and `parse` then draws the record's copies.
std::optional<std::string> LabelCommand::getAddress(form::DataCanvas& canvas) const
{
    // Must come first: "label_reference" is declared only with reference support, so there is no
    // such field to evaluate otherwise.
    if (!settings_.referenceSupported)
        return std::nullopt;
    std::string address = data("label_reference")->evaluate(&canvas);
    // A record without the value yields the reference's own name, and the readers write "None"
    // for a missing column, an empty element or a null: neither addresses anything. Such a
    // record is drawn by its copies, not sent to a shelf label or mailbox of that name.
    if (address == "label_reference" || address == "None")
        return std::string();
    return address;
}

} // namespace dravo::label
