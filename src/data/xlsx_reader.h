#pragma once

#include "data/workbook.h"

#include <string_view>

namespace dravo::data {

/// Reads an xlsx workbook from its bytes: the sheets in the order of the workbook's sheet
/// list, each cell with its kind and value (shared, inline and rich strings, cached formula
/// results, dates by their number format). ValueError or ParseError when the bytes are no
/// xlsx workbook, an ods archive included, or when a part is damaged.
Workbook readXlsx(std::string_view data);

} // namespace dravo::data
