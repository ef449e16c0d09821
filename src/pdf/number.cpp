#include "pdf/number.h"

#include "base/error.h"

#include <charconv>
#include <cmath>

namespace dravo::pdf {

void appendNumber(std::string& out, double v)
{
    if (!std::isfinite(v))
        throw base::ValueError("a PDF number must be finite");
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    if (ec != std::errc())
        throw base::ValueError("number too large for a PDF");
    char* last = end;
    while (last[-1] == '0')
        --last;
    if (last[-1] == '.')
        --last;
    std::string_view text(buf, static_cast<std::size_t>(last - buf));
    if (text == "-0")
        text = "0";
    out += text;
}

} // namespace dravo::pdf
