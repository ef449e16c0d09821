#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dravo::label {

/// The FNC1 character of Code 128 data: "ñ" (U+00F1), at any position.
inline constexpr char32_t CODE128_FNC1 = U'\u00F1';

/// The symbol characters (values 0 to 106) of `data` (UTF-8) in Code 128, start character,
/// check character and stop included. Sets A, B and C are chosen so that runs of four or more
/// digits go through set C. Throws ValueError for a character outside ASCII other than FNC1,
/// and for empty data.
std::vector<int> code128Values(std::string_view data);

/// The modules ('1' dark) of those symbol characters, without quiet zones.
std::string code128Modules(const std::vector<int>& values);

} // namespace dravo::label
