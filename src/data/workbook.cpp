/*
 * Holds the cells of a workbook sparsely, enforces its size limits and turns cells into text.
 * Cells enter through Sheet::set, which checks the limits before it grows the rows and keeps each
 * row sorted by column, as the binary searches need. Workbook::addSheet hands each sheet what the
 * earlier ones leave of the memory bound, while checkSize applies the cell and text limits to all
 * sheets together. cellText gives a cell's text and uses dateText for dates; the isDateFormat
 * functions tell whether a number format means a date.
 */
#include "data/workbook.h"

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace dravo::data {

namespace {

constexpr std::size_t kMaxRows = 1 << 20;
constexpr std::size_t kMaxColumns = 1 << 14;

/// Days from 0000-03-01 to a civil date, and back (the proleptic Gregorian calendar).
void civilFromDays(std::int64_t z, int& y, unsigned& m, unsigned& d)
{
    // Moves the count from 1970-01-01 to 0000-03-01. Years then start in March, so a leap day
    // falls at the end of its year. For z = 0 this gives 719468: era 4, year 369 of the era, day
    // 306 of that year, and so 1970-01-01.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the March before, so they need one year
    // more.
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

} // namespace

// The reference points into the sheet or to one shared empty cell. A later set on the same row can
// move the cells, so don't hold it across one.
const Cell& Sheet::cell(std::size_t row, std::size_t column) const
{
    static const Cell empty;
    if (row >= rows_.size())
        return empty;
    const Row& cells = rows_[row];
    auto it = std::lower_bound(cells.begin(), cells.end(), column,
                               [](const auto& entry, std::size_t c) { return entry.first < c; });
    return it != cells.end() && it->first == column ? it->second : empty;
}

std::vector<std::size_t> Sheet::filledColumns(std::size_t row) const
{
    std::vector<std::size_t> out;
    if (row < rows_.size())
        for (const auto& [column, cell] : rows_[row])
            out.push_back(column);
    return out;
}

void Sheet::set(std::size_t row, std::size_t column, Cell cell)
{
    if (row >= kMaxRows || column >= kMaxColumns)
        throw base::RangeError(base::format("sheet \"{}\": a cell beyond row {} or column {}",
                                            name_, kMaxRows, kMaxColumns));
    // An empty cell is dropped before anything is counted, so setting one neither extends the
    // sheet nor clears a cell already there. Its position must still be in range.
    if (cell.kind == Cell::Kind::Empty)
        return;
    textBytes_ += cell.text.size();
    if (++cellCount_ > kMaxWorkbookCells || textBytes_ > kMaxWorkbookText)
        throw base::ValueError(base::format("sheet \"{}\": more than {} cells or {} MiB of text",
                                            name_, kMaxWorkbookCells, kMaxWorkbookText >> 20));
    // Works out the row count as it would be after this cell and tests the bound before the
    // resize. A lone cell far down is thus refused before its many empty rows are allocated.
    const std::size_t rows = std::max(rows_.size(), row + 1);
    if (textBytes_ + cellCount_ * kCellHeldBytes + rows * kRowHeldBytes > heldBound_)
        throw HeldBoundError(
            base::format("sheet \"{}\": the workbook holds more than {} bytes", name_, heldBound_));
    if (row >= rows_.size())
        rows_.resize(row + 1);
    Row& cells = rows_[row];
    const auto c = static_cast<std::uint32_t>(column);
    if (cells.empty() || cells.back().first < c) { // cells come left to right in every format
        cells.emplace_back(c, std::move(cell));
    } else {
        // A cell that arrives out of order is inserted at its sorted place; one at a column
        // already filled replaces the earlier cell.
        auto it =
            std::lower_bound(cells.begin(), cells.end(), c,
                             [](const auto& entry, std::uint32_t x) { return entry.first < x; });
        if (it != cells.end() && it->first == c)
            it->second = std::move(cell);
        else
            cells.emplace(it, c, std::move(cell));
    }
    columns_ = std::max(columns_, column + 1);
}

const Sheet& Workbook::sheet(std::string_view name) const
{
    // Where sheets share a name, the first one is returned.
    for (const Sheet& s : sheets)
        if (s.name() == name)
            return s;
    throw base::KeyError("the workbook has no sheet \"" + std::string(name) + "\"");
}

Sheet& Workbook::addSheet(std::string name, std::size_t heldBound)
{
    if (sheets.size() >= kMaxWorkbookSheets)
        throw base::ValueError(
            base::format("the workbook holds more than {} sheets", kMaxWorkbookSheets));
    // Measured once, when the sheet is added, so cells set later on an earlier sheet don't lower
    // this bound. Fill each sheet before adding the next, which may also invalidate the reference
    // returned here.
    const std::size_t held = heldBytes();
    Sheet& sheet = sheets.emplace_back(std::move(name));
    const std::size_t bound = std::min(heldBound, kMostWorkbookHeld);
    // With a bound of 100 and 60 held, the new sheet may hold 40. With nothing left the bound is
    // 0, and set then refuses any cell with content.
    sheet.boundHeld(bound > held ? bound - held : 0);
    return sheet;
}

std::size_t Workbook::heldBytes() const
{
    std::size_t held = 0;
    for (const Sheet& s : sheets)
        held += s.heldBytes();
    return held;
}

void Workbook::checkSize() const
{
    std::size_t cells = 0, text = 0;
    for (const Sheet& s : sheets) {
        cells += s.cellCount();
        text += s.textBytes();
    }
    if (cells > kMaxWorkbookCells || text > kMaxWorkbookText)
        throw base::ValueError(base::format("the workbook holds more than {} cells or {} MiB "
                                            "of text",
                                            kMaxWorkbookCells, kMaxWorkbookText >> 20));
}

bool isDateFormat(int i)
{
    // 14-22 and 45-47 everywhere; 27-36 and 50-58 are the East Asian date formats.
    return (i >= 14 && i <= 22) || (i >= 45 && i <= 47) || (i >= 27 && i <= 36) ||
           (i >= 50 && i <= 58);
}

// Looks for the first date or time letter that is not literal text: yyyy-mm-dd is a date, while
// General and 0.00"m" are not.
bool isDateFormat(std::string_view code)
{
    for (std::size_t i = 0; i < code.size(); ++i) {
        char c = code[i];
        switch (c) {
        case '"': {
            std::size_t end = code.find('"', i + 1);
            if (end == std::string_view::npos)
                return false;
            i = end;
            break;
        }
        case '[': {
            std::size_t end = code.find(']', i + 1);
            if (end == std::string_view::npos)
                return false;
            // Elapsed time ([h], [mm], [ss]) is a time; colours and locales are not.
            std::string_view inner = code.substr(i + 1, end - i - 1);
            // [h] counts as time, but [Red] is skipped whole, as its d would otherwise pass for a
            // day.
            if (!inner.empty() && inner.find_first_not_of("hHmMsS") == std::string_view::npos)
                return true;
            i = end;
            break;
        }
        case '\\':
        case '_':
        case '*':
            ++i; // the next character is shown or padded, never a code
            break;
        case ';':
            return false; // the first section decides
        default:
            // Setting this bit folds upper case to lower, so M and m match alike.
            switch (c | 0x20) {
            case 'd':
            case 'm':
            case 'y':
            case 'h':
            case 's':
                return true;
            default:
                break;
            }
        }
    }
    return false;
}

std::string dateText(double serial, bool date1904)
{
    // The upper limit keeps the conversion to whole seconds far from overflow; the exact end, the
    // year 9999, is tested once the date is known.
    if (!std::isfinite(serial) || serial < 0 || serial > 3e6)
        return "";
    // Rounding comes before the split into day and time, so that it can carry into the next day:
    // 1.999999 becomes day 2 at 00:00:00, never 24:00:00.
    auto seconds = static_cast<std::int64_t>(std::llround(serial * 86400.0));
    std::int64_t days = seconds / 86400;
    seconds %= 86400;
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    if (days == 0)
        return time; // a time of day alone
    // Day 1 is 1900-01-01 in the 1900 system, which counts a 29 February 1900 as day 60;
    // day 0 is 1904-01-01 in the 1904 system.
    std::int64_t sinceEpoch; // days since 1970-01-01
    if (date1904)
        sinceEpoch = days - 24107;
    else if (days == 60)
        return "";
    else
        sinceEpoch = days - (days < 60 ? 25568 : 25569);
    int y;
    unsigned m, d;
    civilFromDays(sinceEpoch, y, m, d);
    if (y > 9999)
        return "";
    char out[48];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u %s", y, m, d, time);
    return out;
}

std::string cellText(const Cell& cell, bool date1904)
{
    switch (cell.kind) {
    case Cell::Kind::Text:
        return cell.text;
    case Cell::Kind::Number: {
        double v = cell.number;
        if (!std::isfinite(v))
            return "";
        // Whole numbers skip realText, which would write large ones with an exponent. The buffer
        // has room for the largest double, 309 digits and a sign, and the test against 0 turns -0
        // into "0".
        if (v == std::trunc(v)) {
            char buf[400];
            auto r =
                std::to_chars(buf, buf + sizeof buf, v == 0 ? 0.0 : v, std::chars_format::fixed, 0);
            return std::string(buf, r.ptr);
        }
        return base::realText(v);
    }
    case Cell::Kind::Date:
        return dateText(cell.number, date1904);
    case Cell::Kind::Boolean:
        return cell.flag ? "True" : "False";
    case Cell::Kind::Error:
        return "ERROR";
    case Cell::Kind::Empty:
        break;
    }
    return "";
}

} // namespace dravo::data
