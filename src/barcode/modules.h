#pragma once

#include <string>
#include <string_view>

namespace dravo::barcode {

/// The modules of one row of a linear symbol, left to right, one character each: '1' a dark
/// module (bar), '0' a light one (space). What a canvas needs to draw the bars, and what a
/// test compares with a standard's published pattern.
using Modules = std::string;

/// The modules of an element-width string: one decimal digit per element, its width in
/// modules, the elements alternating between light and dark and the first one light. A digit
/// 0 adds nothing but still changes the colour. Throws ValueError for anything but digits.
Modules modulesFromWidths(std::string_view widths);

} // namespace dravo::barcode
