/*
 * Declares the settings form of a price and prints the price as one line of differently sized
 * runs. Printing goes through price(), which evaluates the data, checks the stored format and
 * precision and has formatPrice cut the number into parts; printOut then adds the currency symbol
 * and the relative sizes and passes the runs to the canvas. A value or setting that gives no price
 * ends the work quietly, while the two size settings are read outside that guard and can throw.
 */
#include "label/text/price_command.h"

#include "base/error.h"
#include "base/log.h"
#include "form/fields.h"
#include "label/canvas/label.h"
#include "label/commands/command_forms.h"
#include "label/commands/command_options.h"
#include "label/commands/mixins.h"
#include "label/commands/stored_value.h"
#include "label/text/font_control.h"

namespace dravo::label {

using base::Json;
using base::JsonArray;
using base::JsonObject;
using form::Choices;
using form::declare;
using form::FieldOptions;

namespace {

// Built on first use and then shared by reference, so the fields that appear on both tabs use one
// and the same list.
const Json& priceTabs()
{
    static const Json tabs(JsonArray{"priceformat", "wizardGeneral"});
    return tabs;
}

// The editor lists the formats by number, as text keys in order.
Json formatOptions()
{
    JsonObject options;
    // Keys count from 1 because priceFormat subtracts 1 again: key "1" carries the caption of
    // priceFormats[0]. The order of that table therefore fixes what a stored format number means.
    for (std::size_t i = 0; i < priceFormats.size(); ++i)
        options.set(std::to_string(i + 1), Json(priceFormats[i].caption));
    return Json(std::move(options));
}

// Settings may be stored as text or as another JSON value. Text is returned bare, since its JSON
// form would carry quotes into the printed price; anything else is written as JSON, so the number
// 5 gives "5".
std::string text(const Json& value)
{
    return value.isText() ? value.text() : base::toJson(value);
}

} // namespace

// The names declared here are the keys that price() and printOut read with get, so a renamed field
// must change there too. Both sizes are percentages, divided by 100 when printing. The range on
// the precision field stops at 5, but price() itself accepts values up to maxPricePrecision.
std::unique_ptr<form::FormClass> PriceCommand::declareForm(const CommandForms& forms)
{
    const char* percentHint = _("In percent of full currency size");
    // Made first: the font's fields come before the kind's own.
    const form::FormClass& font = forms.of<FontControl>();
    return std::make_unique<form::FormClass>(
        "PriceCommand", std::vector{&forms.dataCommand(), &font, &forms.colorControl()},
        std::vector{
            declare<form::SelectionField>("format", _("Format"),
                                          Choices{.options = formatOptions()},
                                          FieldOptions{.tab = priceTabs(), .value = 1}),
            declare<form::Fieldset>("currency_set", _("Currency"),
                                    FieldOptions{.tab = priceTabs(), .fieldset = "currency_set"}),
            declare<form::TextField>("currency", _("Symbol"),
                                     FieldOptions{.tab = priceTabs(),
                                                  .fieldset = "currency_set",
                                                  .value = "$",
                                                  .extra = {{"style", "width:5em;"}}}),
            declare<form::NumberField>(
                "currencySize", _("Size"),
                FieldOptions{.tab = priceTabs(),
                             .fieldset = "currency_set",
                             .value = "100",
                             .extra = {{"titleOri", percentHint}, {"range", JsonArray{1, 1000}}}}),
            declare<form::Fieldset>("precision_set", _("Precision Settings"),
                                    FieldOptions{.tab = priceTabs(), .fieldset = "precision_set"}),
            declare<form::NumberField>("precision", _("Precision"),
                                       FieldOptions{.tab = priceTabs(),
                                                    .fieldset = "precision_set",
                                                    .value = "2",
                                                    .extra = {{"range", JsonArray{0, 5}}}}),
            declare<form::NumberField>(
                "subSize", _("Sub Size in Percent"),
                FieldOptions{.tab = priceTabs(),
                             .fieldset = "precision_set",
                             .value = "50",
                             .extra = {{"range", JsonArray{1, 1000}}, {"titleOri", percentHint}}}),
            declare<form::Fieldset>("dash_set", _("Dash"),
                                    FieldOptions{.tab = "priceformat", .fieldset = "dash_set"}),
            declare<form::SelectionField>("dashFull", _("Dash Full (eg 1.-)"),
                                          Choices{.options = Json(ynList())},
                                          FieldOptions{.tab = "priceformat",
                                                       .fieldset = "dash_set",
                                                       .value = "NO",
                                                       .extra = {{"yn", true}}}),
            declare<form::SelectionField>(
                "dashPartial", _("Dash Partial"),
                Choices{.options = Json(JsonObject{{"NO", _("No (eg 0.99)")},
                                                   {"YES", _("Yes (eg -.99)")},
                                                   {"SKIP", _("Skip (eg .99)")}})},
                FieldOptions{.tab = "priceformat", .fieldset = "dash_set", .value = "NO"}),
            declare<form::Fieldset>("point_set", _("Decimal Point"),
                                    FieldOptions{.tab = "priceformat", .fieldset = "point_set"}),
            declare<form::TextField>("decimalPoint", _("Decimal Point in Input Data"),
                                     FieldOptions{.tab = "priceformat",
                                                  .fieldset = "point_set",
                                                  .value = ".",
                                                  .extra = {{"style", "width:3em;"}}}),
            declare<form::SelectionField>("printDecimalPoint", _("Print Decimal Point"),
                                          Choices{.options = Json(ynList())},
                                          FieldOptions{.tab = "priceformat",
                                                       .fieldset = "point_set",
                                                       .value = "YES",
                                                       .extra = {{"yn", true}}}),
        });
}

PriceCommand::PriceCommand(const CommandForms& forms) : TextCommand(forms.of<PriceCommand>()) {}

// The returned format pointer refers to an entry of the constant table priceFormats, so it stays
// valid after the call. Only base::Error is turned into "no price"; other exceptions pass through
// to the caller.
std::optional<std::pair<PriceText, const PriceFormat*>> PriceCommand::price(Label& canvas) const
{
    // Whatever keeps the value from reading as a price leaves the label without it, silently
    // for the user; the log keeps the reason.
    try {
        const std::string value = getValue(canvas);
        if (value.empty())
            return std::nullopt;
        const auto number = readInteger(get("format"));
        // A setting that is no integer and a number outside the table both end up as a null
        // format, so the one test below covers both.
        const PriceFormat* format = number ? priceFormat(*number) : nullptr;
        const auto precision = readInteger(get("precision"));
        // Checked here because writeFixed throws for a precision out of range. The upper limit
        // also ensures that the narrowing cast to int further down loses nothing.
        if (!format || !precision || *precision < 0 || *precision > maxPricePrecision)
            return std::nullopt;
        // Any stored value other than the exact text decides for the default: dashFull needs "YES"
        // to be on, and the decimal point needs "NO" to be off.
        const PriceOptions options{get("dashFull") == Json("YES"), text(get("dashPartial")),
                                   get("printDecimalPoint") != Json("NO")};
        auto written = formatPrice(value, text(get("decimalPoint")), *format,
                                   static_cast<int>(*precision), options);
        if (!written)
            return std::nullopt;
        return std::pair{std::move(*written), format};
    } catch (const base::Error& e) {
        // Reached only when something threw, such as the evaluation of the data; the early returns
        // above write no log entry.
        base::logger("trytext").debug("Price not printed: {}", e.what());
        return std::nullopt;
    }
}

void PriceCommand::printOut(Label& canvas)
{
    // Comes before the sizes are read, so a size setting that is no number throws only on a label
    // that has a price to print.
    const auto written = price(canvas);
    if (!written)
        return;
    // Percent becomes a factor of the integer part's size: the default "50" gives 0.5.
    const double sub = toReal(get("subSize"), "subSize") / 100;
    const double cur = toReal(get("currencySize"), "currencySize") / 100;
    // With the default settings but format 2, the value "1234.5" gives the runs "$", "1.234," and
    // "50" with the sizes 1.0, 1.0 and 0.5.
    const PriceRuns runs =
        priceRuns(written->first, written->second->currency, text(get("currency")), cur, sub);
    canvas.genericText(*this, runs.text, runs.relSize, FontControl::minFontSize(*this));
}

} // namespace dravo::label
