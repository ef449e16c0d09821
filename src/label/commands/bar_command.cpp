#include "label/commands/bar_command.h"

#include "base/error.h"
#include "base/log.h"
#include "base/text.h"
#include "form/data_field.h"
#include "form/fields.h"
#include "label/commands/command_forms.h"
#include "label/commands/command_options.h"
#include "label/commands/mixins.h"
#include "label/generator/drawing_task.h"

#include <array>

namespace dravo::label {

using base::Json;
using form::FieldOptions;

namespace {

struct Kind {
    const char* stored;
    BarParm parm;
};

// The stored kinds in the editor's order. Several share a generic type and differ in their
// options only: the two Code 39 pairs and the four QR Code levels.
const std::array<Kind, 24>& kinds()
{
    static const std::array<Kind, 24> table{{
        {"EAN-13", {-13, "", "EAN13", {}}},
        {"EAN-8", {-8, "", "EAN8", {}}},
        {"EAN-128", {0, "", "EAN128", {}}},
        {"Standard-39", {0, "", "Standard39", {}}},
        {"Standard-39-NoCheck", {0, "", "Standard39", {.checksum = 0}}},
        {"Extended-39", {0, "", "Extended39", {}}},
        {"Extended-39-NoCheck", {0, "", "Extended39", {.checksum = 0}}},
        {"Standard-93", {0, "", "Standard93", {}}},
        {"Extended-93", {0, "", "Extended93", {}}},
        {"Code-128", {0, "", "Code128", {}}},
        {"Interleaved 2 of 5", {0, "", "I2of5", {.barWidth = 0.075}}},
        {"QR-L", {0, "", "QR", {.barLevel = "L"}}},
        {"QR-M", {0, "", "QR", {.barLevel = "M"}}},
        {"QR-Q", {0, "", "QR", {.barLevel = "Q"}}},
        {"QR-H", {0, "", "QR", {.barLevel = "H"}}},
        {"Datamatrix", {0, "", "Datamatrix", {}}},
        {"GS1 Databar Omnidirectional", {0, "", "GS1Databar", {}}},
        {"GS1 Databar Expanded", {0, "", "GS1DatabarExpanded", {}}},
        {"GS1 Datamatrix", {0, "", "GS1Datamatrix", {}}},
        {"Codabar", {0, "", "Codabar", {}}},
        {"MSI", {0, "", "MSI", {}}},
        {"Code-11", {0, "", "Code11", {}}},
        {"POSTNET", {0, "", "POSTNET", {}}},
        {"USPS_4State", {0, "", "USPS_4State", {}}},
    }};
    return table;
}

/// The last `-barLen` characters of `value` (all of them when it is shorter), or the whole
/// value for 0. Characters are code points, so a multi-byte character is never split.
std::string cut(const std::string& value, int barLen)
{
    if (barLen >= 0)
        return value;
    const std::u32string chars = base::toUtf32(value);
    const std::size_t keep = static_cast<std::size_t>(-barLen);
    if (chars.size() <= keep)
        return value;
    return base::toUtf8(std::u32string_view(chars).substr(chars.size() - keep));
}

} // namespace

const std::map<std::string, BarParm>& BarCommand::barParm()
{
    static const std::map<std::string, BarParm> table = [] {
        std::map<std::string, BarParm> out;
        for (const Kind& k : kinds())
            out.emplace(k.stored, k.parm);
        return out;
    }();
    return table;
}

std::unique_ptr<form::FormClass> BarCommand::declareForm(const CommandForms& forms)
{
    base::JsonArray kindNames;
    for (const Kind& k : kinds())
        kindNames.push_back(Json(k.stored));
    const Json dataTabs = base::JsonArray{"data", "wizardGeneral"};
    return std::make_unique<form::FormClass>(
        "BarCommand",
        std::vector{&forms.dataCommandBase(), &forms.directionControl(), &forms.colorControl(),
                    &forms.visionControl()},
        std::vector{
            form::declare<form::Fieldset>("barcode_set", _("Barcode"),
                                          FieldOptions{.tab = dataTabs, .fieldset = "barcode_set"}),
            form::declare<form::SelectionField>(
                "barcodeType", _("Type"),
                form::Choices{.options = Json(std::move(kindNames)), .translateOptions = false},
                FieldOptions{.tab = dataTabs,
                             .fieldset = "barcode_set",
                             .value = "EAN-13",
                             .extra = {{"hiddenVform", true}}}),
            form::declare<form::SelectionField>("humanReadable", _("Human Readable"),
                                                form::Choices{.options = Json(ynList())},
                                                FieldOptions{.tab = dataTabs,
                                                             .fieldset = "barcode_set",
                                                             .value = "YES",
                                                             .extra = {{"yn", true}}}),
            form::declare<form::DataField>(
                "data", _("Data"),
                FieldOptions{.tab = dataTabs,
                             .value = "0000000000000",
                             .extra = {{"validateMethod", "barcodeInput"},
                                       {"validateParm", "barcodeType"}}}),
            form::declare<form::SelectionField>("align", _("Alignment"),
                                                form::Choices{.options = Json(alignList())},
                                                FieldOptions{.tab = "positioning", .value = "W"}),
        });
}

BarCommand::BarCommand(const CommandForms& forms) : DataCommandBase(forms.of<BarCommand>()) {}

void BarCommand::useColor(Label& canvas)
{
    ColorControl::useColor(*this, canvas);
}

/// Whether `value` only holds the place of data: a dynamic reference that has neither data
/// nor a sample for this label, or the form's own starting value, which no person chose.
bool BarCommand::isPlaceholder(Label& canvas, const std::string& value) const
{
    if (data("data")->getDynVal(&canvas).standIn)
        return true;
    const form::FieldBase* field = formClass().field("data");
    const Json* initial = field ? field->input().find("value") : nullptr;
    return initial && initial->isText() && initial->text() == value;
}

void BarCommand::printOut(Label& canvas)
{
    const std::string val = getValue(canvas);
    if (val.empty())
        return;
    const Json kind = get("barcodeType");
    const auto entry = barParm().find(kind.isText() ? kind.text() : base::toJson(kind));
    if (entry == barParm().end())
        throw base::KeyError("barcodeType: no barcode kind " + base::toJson(kind));
    const BarParm& parm = entry->second;
    const std::string content = parm.prefix + cut(val, parm.barLen);
    const Json readable = get("humanReadable");
    const bool humanReadable = readable.isText() && readable.text() == "YES";
    try {
        if (humanReadable)
            canvas.setFont("Courier", 12);
        canvas.genericFieldBarcode(*this, content, parm.realBcType, humanReadable, parm.bcArgs,
                                   isPlaceholder(canvas, val));
    } catch (const std::exception&) {
        base::Logger& tryline = base::logger("tryline");
        if (firstInDrawing(tryline, "Barcode", kMoreBarcodes, this))
            tryline.exception("Barcode");
    }
}

} // namespace dravo::label
