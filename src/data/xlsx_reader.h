#pragma once

#include "data/workbook.h"

#include <cstddef>
#include <string_view>

namespace dravo::data {

/// Reads an xlsx workbook from its bytes: the sheets in the order of the workbook's sheet
/// list, each cell with its kind and value (shared, inline and rich strings, cached formula
/// results, dates by their number format). ValueError or ParseError when the bytes are no
/// xlsx workbook, an ods archive included, or when a part is damaged, unpacks to more than
/// 512 MiB, or the parts read unpack to more than 1 GiB together (each time a sheet names one).
/// HeldBoundError as soon as the sheets hold more than `heldBound` (`Workbook::heldBytes`).
Workbook readXlsx(std::string_view data, std::size_t heldBound = kNoHeldBound);

} // namespace dravo::data
