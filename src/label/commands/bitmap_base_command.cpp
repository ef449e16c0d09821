#include "label/commands/bitmap_base_command.h"

#include "base/error.h"
#include "form/fields.h"
#include "label/commands/command_forms.h"
#include "label/commands/command_options.h"

#include <algorithm>

namespace dravo::label {

using base::Json;
using base::JsonObject;

const JsonObject& keepRatioList()
{
    static const JsonObject list{{"NO", _("No")}, {"YES", _("Yes")}, {"KEEP", _("Keep size")}};
    return list;
}

std::unique_ptr<form::FormClass> BitmapBaseForm::declareForm(const CommandForms&)
{
    return std::make_unique<form::FormClass>(
        "BitmapBaseCommand", std::vector<const form::FormClass*>{},
        std::vector{
            form::declare<form::SelectionField>(
                "align", _("Alignment"), form::Choices{.options = Json(alignList())},
                form::FieldOptions{.tab = "positioning", .value = "W"}),
            form::declare<form::SelectionField>(
                "keepRatio", _("Keep aspect ratio"),
                form::Choices{.options = Json(keepRatioList())},
                form::FieldOptions{.tab = "positioning", .value = "NO"}),
        });
}

std::pair<double, double> fitBitmap(std::string_view keepRatio, double w, double h,
                                    double widthAvail, double heightAvail)
{
    if (keepRatio == "NO")
        return {widthAvail, heightAvail};
    if (keepRatio == "YES") {
        const double ratio = w / h;
        const double areaRatio = widthAvail / heightAvail;
        if (ratio > areaRatio)
            return {widthAvail, widthAvail / ratio};
        return {heightAvail * ratio, heightAvail};
    }
    return {std::min(w, widthAvail), std::min(h, heightAvail)};
}

void positionAndPrintBitmap(BaseCommand& command, const PreparedBitmap& bitmap, Label& canvas)
{
    if (!command.widthAvail || !command.heightAvail)
        throw base::ValueError("a picture is placed only inside a placement");
    const double areaWidth = *command.widthAvail, areaHeight = *command.heightAvail;
    // A field without area shows nothing; its sizes would divide by zero below.
    if (!(areaWidth > 0 && areaHeight > 0))
        return;
    const Json keepRatio = command.get("keepRatio");
    const auto [width, height] =
        fitBitmap(keepRatio.isText() ? std::string_view(keepRatio.text()) : std::string_view(),
                  bitmap.width, bitmap.height, areaWidth, areaHeight);
    command.doAlign(canvas, width, height);
    canvas.scale(width / bitmap.width, height / bitmap.height);
    bitmap.print(canvas, 0, 0, bitmap.width, bitmap.height, true);
}

} // namespace dravo::label
