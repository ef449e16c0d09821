#pragma once

#include "data/workbook.h"

#include <cstddef>
#include <string_view>

namespace dravo::data {

/// Reads an xls workbook (Excel 97 and later) from its bytes: the worksheets in workbook
/// order, each cell with its kind and value (shared strings, numbers, booleans, errors and
/// the cached results of formulas; dates by their number format), and the date system.
/// ValueError when the bytes are no such workbook or a record is cut or out of bounds.
/// HeldBoundError as soon as the sheets hold more than `heldBound` (`Workbook::heldBytes`).
Workbook readXls(std::string_view data, std::size_t heldBound = kNoHeldBound);

} // namespace dravo::data
