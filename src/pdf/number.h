#pragma once

#include <string>

namespace dravo::pdf {

/// Appends `v` as a PDF number: fixed notation, at most six decimals, no trailing zeros, no
/// locale, "-0" written as "0". Throws ValueError for infinity or NaN, which a page must never
/// hold.
void appendNumber(std::string& out, double v);

/// Appends `v` and one blank.
inline void appendOperand(std::string& out, double v)
{
    appendNumber(out, v);
    out += ' ';
}

} // namespace dravo::pdf
