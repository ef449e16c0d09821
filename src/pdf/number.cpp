#include "pdf/number.h"

#include "base/error.h"

#include <charconv>
#include <cmath>

namespace dravo::pdf {

namespace {

// Page coordinates and sizes: below this magnitude, v × 10⁶ is exact to far better than the
// distance from a rounding tie that `shortcut` asks for.
constexpr double kShortcutLimit = 1e4;

// The six-decimal form of `v` by integer arithmetic, which every label draws hundreds of times.
// False, with nothing appended, when v × 10⁶ lies so near a tie between two last digits that
// only the exact conversion can decide it.
bool shortcut(std::string& out, double v)
{
    const double scaled = std::fabs(v) * 1e6;
    const double whole = std::floor(scaled);
    if (std::fabs(scaled - whole - 0.5) < 1e-3)
        return false;
    auto units = static_cast<long long>(whole) + (scaled - whole > 0.5 ? 1 : 0);
    if (units == 0) {
        out += '0';
        return true;
    }
    char buf[32];
    char* end = buf + sizeof buf;
    char* p = end;
    int decimals = 6;
    while (decimals > 0 && units % 10 == 0) { // trailing zeros are left out
        units /= 10;
        --decimals;
    }
    for (; decimals > 0; --decimals, units /= 10)
        *--p = static_cast<char>('0' + units % 10);
    if (p != end)
        *--p = '.';
    do {
        *--p = static_cast<char>('0' + units % 10);
        units /= 10;
    } while (units);
    if (v < 0)
        *--p = '-';
    out.append(p, static_cast<std::size_t>(end - p));
    return true;
}

} // namespace

void appendNumber(std::string& out, double v)
{
    if (!std::isfinite(v))
        throw base::ValueError("a PDF number must be finite");
    // Whole numbers (the modules of a symbol, unit scales) are the most frequent of all.
    if (std::fabs(v) < kShortcutLimit && v == std::trunc(v)) {
        char buf[8];
        const auto end = std::to_chars(buf, buf + sizeof buf, static_cast<int>(v)).ptr;
        out.append(buf, static_cast<std::size_t>(end - buf));
        return;
    }
    if (std::fabs(v) < kShortcutLimit && shortcut(out, v))
        return;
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
