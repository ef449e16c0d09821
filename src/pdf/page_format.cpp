/*
 * Turns the configured label types and a table of fixed sizes into two lists, both filled once in
 * the constructor: `tab_` with sizes for lookup and `list_` with names for display. Label types go
 * in first, and `find` returns the first match, so a label type named like a fixed format hides
 * it.
 */
#include "pdf/page_format.h"

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"

#include <cmath>

namespace dravo::pdf {

namespace {

struct Fixed {
    const char* name;
    const char* display;
    int x, y;
    double resolution;
};

// ESL28: the image of a 2.8-inch shelf label, one point a tag pixel.
constexpr Fixed kFixed[] = {
    {"PortraitLetter", "Portrait Letter", 612, 792, 0},
    {"PortraitA4", "Portrait A4", 595, 842, 0},
    {"LandscapeLetter", "Landscape Letter", 792, 612, 0},
    {"LandscapeA4", "Landscape A4", 842, 595, 0},
    {"ESL28", "ESL 2.8 inch", 232, 88, 72},
};

// A length in millimetres under one of two keys, or under `size` at `index`; 0 when absent.
double millimetres(const base::Json& type, const char* a, const char* b, std::size_t index)
{
    // Key `b` is tried only when `a` is absent or null: a text value under `a` gives 0 even if `b`
    // holds a number.
    const base::Json* v = type.find(a);
    if (!v || v->isNull())
        v = type.find(b);
    if ((!v || v->isNull()) && type.find("size") && type.at("size").isArray() &&
        type.at("size").size() == 2)
        v = &type.at("size")[index];
    return v && v->isNumber() && v->asReal() > 0 ? v->asReal() : 0;
}

std::optional<double> resolutionOf(const base::Json& type)
{
    // A numeric `resolution` of 0 or less still keeps `convert` from being consulted, and the
    // result is then no value.
    const base::Json* r = type.find("resolution");
    if ((!r || !r->isNumber()) && type.find("convert"))
        r = type.at("convert").find("resolution");
    if (r && r->isNumber() && r->asReal() > 0)
        return r->asReal();
    return std::nullopt;
}

} // namespace

PageFormats::PageFormats(const base::Json& labelTypes)
{
    if (labelTypes.isObject()) {
        for (const auto& [name, type] : labelTypes.members()) {
            const double w = millimetres(type, "x", "width", 0);
            const double h = millimetres(type, "y", "height", 1);
            if (!w || !h) {
                // Printer settings of a size that gives no page: nothing to choose.
                base::logger("pdf").warning("Label type {} has no size in millimetres", name);
                continue;
            }
            // The casts cut off the fraction: 100 mm is 283.46 points and becomes 283.
            PageFormat f{static_cast<int>(w * 72.0 / 25.4), static_cast<int>(h * 72.0 / 25.4),
                         resolutionOf(type)};
            tab_.emplace_back(name, f);
            list_.emplace_back(name, type.get("displayName", name));
        }
    }
    for (const Fixed& fixed : kFixed) {
        PageFormat f{fixed.x, fixed.y, std::nullopt};
        // A 0 in the table means that the format fixes no resolution.
        if (fixed.resolution)
            f.resolution = fixed.resolution;
        tab_.emplace_back(fixed.name, f);
        list_.emplace_back(fixed.name, fixed.display);
    }
    // Units have no size, so they enter `list_` alone.
    for (const char* unit : {"mm", "cm", "in", "pt"})
        list_.emplace_back(unit, std::string("Specified in ") + unit);
}

const PageFormat* PageFormats::find(const std::string& name) const
{
    // The result points into `tab_` and must not outlive this object.
    for (const auto& [key, f] : tab_)
        if (key == name)
            return &f;
    return nullptr;
}

} // namespace dravo::pdf
