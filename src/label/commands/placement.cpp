// The placement of a command's content in its box: `BaseCommand`'s normalizePosition,
// doAlign, clip and end.
#include "base/error.h"
#include "label/commands/base_command.h"
#include "label/commands/command_options.h"
#include "label/commands/stored_value.h"

#include <cmath>

namespace dravo::label {

std::pair<double, double> BaseCommand::normalizePosition(Label& canvas, bool passthruNeeded,
                                                         bool clip)
{
    const bool flagged = passthruNeeded || clip;
    // Raised before the save, so that the canvas brackets the placement with the PDF save and
    // restore operators.
    if (flagged) {
        passthru = canvas.passthru;
        canvas.passthru = true;
    }
    canvas.saveState();
    try {
        if (flagged)
            canvas.synchronize();
        return place(canvas, clip);
    } catch (...) {
        canvas.restoreState();
        if (flagged)
            canvas.passthru = passthru;
        clipped = false;
        throw;
    }
}

std::pair<double, double> BaseCommand::place(Label& canvas, bool clip)
{
    const Position& p = box();
    const double w = std::abs(p.x1 - p.x2), h = std::abs(p.y1 - p.y2);
    const double x = p.x2 < p.x1 ? p.x2 : p.x1;
    const double y = p.y2 < p.y1 ? p.y2 : p.y1;
    const std::int64_t d = toInteger(get("direction"), "direction");
    canvas.translate(x, y);
    widthAvail = w;
    heightAvail = h;
    // The turned frame starts at the box corner from which its x axis runs along the box:
    // lower right for 90, upper right for 180, upper left for 270.
    switch (d) {
    case 90:
        canvas.translate(w, 0);
        canvas.rotate(90);
        widthAvail = h;
        heightAvail = w;
        break;
    case 180:
        canvas.translate(w, h);
        canvas.rotate(180);
        break;
    case 270:
        canvas.translate(0, h);
        canvas.rotate(270);
        widthAvail = h;
        heightAvail = w;
        break;
    default:
        break;
    }
    if (clip)
        this->clip(canvas);
    return {*widthAvail, *heightAvail};
}

void BaseCommand::clip(Label& canvas)
{
    if (clipped)
        return;
    if (!widthAvail || !heightAvail)
        throw base::ValueError("a command clips only inside a placement");
    pdf::Path path = canvas.beginPath();
    path.rect(0, 0, *widthAvail, *heightAvail);
    canvas.clipPath(path, false);
    clipped = true;
}

void BaseCommand::doAlign(Label& canvas, double widthUsed, double heightUsed)
{
    const base::Json align = get("align");
    const std::string& a = normalizedAlign(directionText(get("direction")),
                                           align.isText() ? align.text() : base::toJson(align));
    if (!widthAvail || !heightAvail)
        throw base::ValueError("a command aligns only inside a placement");
    // Both tests before any shift, so that the clip is the box itself.
    if (widthUsed > *widthAvail)
        clip(canvas);
    if (heightUsed > *heightAvail)
        clip(canvas);
    const double fw = *widthAvail - widthUsed;
    const double fh = *heightAvail - heightUsed;
    if (a == "N" || a == "Z" || a == "S")
        canvas.translate(fw / 2.0, 0);
    else if (a == "NE" || a == "E" || a == "SE")
        canvas.translate(fw, 0);
    if (a == "NW" || a == "N" || a == "NE")
        canvas.translate(0, fh);
    else if (a == "W" || a == "Z" || a == "E")
        canvas.translate(0, fh / 2.0);
}

void BaseCommand::end(Label& canvas)
{
    canvas.restoreState();
    canvas.passthru = passthru;
    clipped = false;
}

} // namespace dravo::label
