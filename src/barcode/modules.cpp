/*
 * Expands a string of element widths into one character per module.
 */
#include "barcode/modules.h"

#include "base/error.h"
#include "base/format.h"

namespace dravo::barcode {

Modules modulesFromWidths(std::string_view widths)
{
    Modules out;
    char colour = '0';
    for (char w : widths) {
        if (w < '0' || w > '9')
            throw base::ValueError(base::format("element width \"{}\" is not a digit", w));
        out.append(static_cast<std::size_t>(w - '0'), colour);
        // Runs after a width of 0 too: "0312" gives 111011.
        colour = colour == '0' ? '1' : '0';
    }
    return out;
}

} // namespace dravo::barcode
