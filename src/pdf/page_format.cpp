#include "pdf/page_format.h"

#include "base/error.h"
#include "base/json.h"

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

double millimetres(const base::Json& type, const char* a, const char* b, const std::string& name)
{
    const base::Json* v = type.find(a);
    if (!v || v->isNull())
        v = type.find(b);
    if (!v || !v->isNumber() || !(v->asReal() > 0))
        throw base::ValueError("label type " + name + " has no size in millimetres");
    return v->asReal();
}

} // namespace

PageFormats::PageFormats(const base::Json& labelTypes)
{
    if (labelTypes.isObject()) {
        for (const auto& [name, type] : labelTypes.members()) {
            PageFormat f;
            f.x = static_cast<int>(millimetres(type, "x", "width", name) * 72.0 / 25.4);
            f.y = static_cast<int>(millimetres(type, "y", "height", name) * 72.0 / 25.4);
            if (const base::Json* r = type.find("resolution"); r && r->isNumber())
                f.resolution = r->asReal();
            tab_.emplace_back(name, f);
            list_.emplace_back(name, type.get("displayName", name));
        }
    }
    for (const Fixed& fixed : kFixed) {
        PageFormat f{fixed.x, fixed.y, std::nullopt};
        if (fixed.resolution)
            f.resolution = fixed.resolution;
        tab_.emplace_back(fixed.name, f);
        list_.emplace_back(fixed.name, fixed.display);
    }
    for (const char* unit : {"mm", "cm", "in", "pt"})
        list_.emplace_back(unit, std::string("Specified in ") + unit);
}

const PageFormat* PageFormats::find(const std::string& name) const
{
    for (const auto& [key, f] : tab_)
        if (key == name)
            return &f;
    return nullptr;
}

} // namespace dravo::pdf
