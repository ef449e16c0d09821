#include "label/commands/command_options.h"

#include "base/error.h"

#include <array>

namespace dravo::label {

using base::Json;
using base::JsonObject;

namespace {

constexpr std::array<const char*, 9> kCodes{"NW", "N", "NE", "W", "Z", "E", "SW", "S", "SE"};

// Each direction's column of the remapping, in the order of `kCodes`: the code on the label
// becomes the code of the same place in the frame turned counter-clockwise by the direction.
struct Turn {
    const char* direction;
    std::array<const char*, 9> codes;
};
constexpr std::array<Turn, 4> kTurns{{
    {"0", {"NW", "N", "NE", "W", "Z", "E", "SW", "S", "SE"}},
    {"90", {"NE", "E", "SE", "N", "Z", "S", "NW", "W", "SW"}},
    {"180", {"SE", "S", "SW", "E", "Z", "W", "NE", "N", "NW"}},
    {"270", {"SW", "W", "NW", "S", "Z", "N", "SE", "E", "NE"}},
}};

} // namespace

const JsonObject& ynList()
{
    static const JsonObject list{{"NO", _("No")}, {"YES", _("Yes")}};
    return list;
}

const JsonObject& alignList()
{
    static const JsonObject list{
        {"NW", _("Upper left corner (NW)")},
        {"N", _("Upper middle (N)")},
        {"NE", _("Upper right corner (NE)")},
        {"W", _("Middle left (W)")},
        {"Z", _("Centered")},
        {"E", _("Middle right (E)")},
        {"SW", _("Lower left corner (SW)")},
        {"S", _("Lower Middle (S)")},
        {"SE", _("Lower right corner (SE)")},
    };
    return list;
}

const JsonObject& normalizedAlignList()
{
    static const JsonObject table = [] {
        JsonObject out;
        for (const Turn& turn : kTurns) {
            JsonObject column;
            for (std::size_t i = 0; i < kCodes.size(); ++i)
                column.set(kCodes[i], Json(turn.codes[i]));
            out.set(turn.direction, Json(std::move(column)));
        }
        return out;
    }();
    return table;
}

const std::string& normalizedAlign(std::string_view direction, std::string_view align)
{
    const Json* column = normalizedAlignList().find(direction);
    if (!column)
        throw base::KeyError("direction: no direction \"" + std::string(direction) + "\"");
    const Json* code = column->find(align);
    if (!code)
        throw base::KeyError("align: no alignment \"" + std::string(align) + "\"");
    return code->text();
}

const JsonObject& directions()
{
    static const JsonObject list{
        {"0", "Normal\t\t\u21D2"},
        {"90", "90\u00B0\t\t\u21D1"},
        {"180", "180\u00B0\t\t\u21D0"},
        {"270", "270\u00B0\t\t\u21D3"},
    };
    return list;
}

} // namespace dravo::label
