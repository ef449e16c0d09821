#pragma once

#include "base/json.h"

#include <string>
#include <string_view>
#include <vector>

namespace dravo::data {

/// One sheet of an ods workbook: its rows, each a list of cell values. Whole numbers are
/// integers, other numbers reals, truth values booleans; texts, dates ("2021-02-28",
/// "2021-02-28 13:05:00") and times ("13:05:00") are texts; empty cells are "". Trailing
/// empty rows and cells are left out; repeated rows and cells are written out.
struct OdsSheet {
    std::string name;
    std::vector<std::vector<base::Json>> rows;
};

/// The sheets of an ods workbook in workbook order. ValueError or ParseError for bytes that
/// are no ods workbook, and for one that would unpack beyond `kMaxOdsCells` cells.
std::vector<OdsSheet> readOds(std::string_view data);

constexpr std::size_t kMaxOdsCells = 10'000'000;

} // namespace dravo::data
