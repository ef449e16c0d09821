#pragma once

#include "base/error.h"
#include "base/format.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::barcode {

/// The precomputed tables of GS1 DataBar Omnidirectional and DataBar Expanded (ISO/IEC 24724).
/// Character widths, finder patterns and checksum weights are applied here once, so that the
/// encoders build a symbol by look-ups alone.
///
/// Width entries are element-width strings: one decimal digit per element (bar or space), its
/// width in modules, left to right as the element stands in the symbol.
struct Rss14Tables {
    /// Expanded checksum: entry k (2 to 11 finder patterns) holds the first weight of the weight
    /// row of each of its 2k - 1 data character positions; entries 0 and 1 are empty.
    std::array<std::vector<int>, 12> factors;
    /// Expanded checksum value (0 to 210) of each character value 0 to 4191.
    std::vector<int> expCheck2;
    /// Expanded character widths by value, 17 modules each. Array 1 holds the elements in the
    /// order of the width rule (the form left of a finder), array 0 the same read backwards.
    std::array<std::vector<std::string>, 2> expEncode;
    /// Omnidirectional right finder pattern by checksum value 0 to 78 (first element a bar).
    std::vector<std::string> rightChk;
    /// Omnidirectional left finder pattern by checksum value 0 to 78 (first element a space).
    std::vector<std::string> leftChk;
    /// Omnidirectional data characters 1 to 4 by value: arrays 0 and 2 the outside characters
    /// (2841 values, 16 modules), arrays 1 and 3 the inside ones (1597 values, 15 modules);
    /// arrays 1 and 2 are stored read backwards, as they are printed.
    std::array<std::vector<std::string>, 4> encode;
    /// Share of each Omnidirectional data character in the checksum, already modulo 79.
    std::array<std::vector<int>, 4> check;
    /// Expanded finder pattern sequence by number of finder patterns; entries 0 and 1 empty.
    std::array<std::vector<std::string>, 12> finder;
};

/// The DataBar tables, computed from the rules of the standard on first use and shared
/// read-only by every thread for the life of the process.
const Rss14Tables& rss14data();

/// Entry `index` of `table`. Throws RangeError naming `name` when the table has no such entry:
/// an index from outside data must never reach an unchecked subscript.
template <class Table>
const auto& entry(const Table& table, std::int64_t index, std::string_view name)
{
    if (index < 0 || static_cast<std::uint64_t>(index) >= table.size())
        throw base::RangeError(
            base::format("DataBar table {} has no entry {} (size {})", name, index, table.size()));
    return table[static_cast<std::size_t>(index)];
}

} // namespace dravo::barcode
