#pragma once

#include "base/error.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::data {

/// The most bytes of cell text, and the most cells, that an xls or xlsx workbook may unpack
/// to, all sheets together. A short shared string table can name one long text from every
/// cell, and a small archive can unpack to a sheet part of millions of cells.
constexpr std::size_t kMaxWorkbookText = std::size_t(256) << 20;
constexpr std::size_t kMaxWorkbookCells = 10'000'000;
/// The most sheets of a workbook. Sheets may all name one part or substream, so a file of a
/// megabyte can list hundreds of thousands, each read and counted against the ones before it.
constexpr std::size_t kMaxWorkbookSheets = 10'000;

/// One cell of an xls or xlsx sheet, as the file holds it. Dates are numbers whose format is
/// a date format; the serial counts days from the workbook's epoch, its fraction the time.
struct Cell {
    enum class Kind : std::uint8_t { Empty, Text, Number, Date, Boolean, Error };
    Kind kind = Kind::Empty;
    bool flag = false;
    double number = 0;
    std::string text;
};

/// What a cell with content is counted to hold in memory besides its text: its entry in the
/// sheet's row.
constexpr std::size_t kCellHeldBytes = sizeof(std::pair<std::uint32_t, Cell>);

/// What a row is counted to hold in memory, with cells or without: its place in the sheet's
/// rows, which run from the first to the last row that holds a cell. A sheet of one cell far
/// down holds a million of them.
constexpr std::size_t kRowHeldBytes = sizeof(std::vector<std::pair<std::uint32_t, Cell>>);

/// No bound on what a workbook holds beyond `kMaxWorkbookCells` and `kMaxWorkbookText`.
constexpr std::size_t kNoHeldBound = std::numeric_limits<std::size_t>::max();

/// The most that a workbook can hold in memory, counted as `Sheet::heldBytes` counts it: the
/// most cells, each in a row of its own, with the most text. A workbook that holds more (its
/// sheets' rows run far past their cells) is refused as one past its limits.
constexpr std::size_t kMostWorkbookHeld =
    kMaxWorkbookCells * (kCellHeldBytes + kRowHeldBytes) + kMaxWorkbookText;

/// A workbook that holds more in memory than the bound its load was given. Still the file's
/// own fault where a load without a bound is expected.
class HeldBoundError : public base::ValueError {
public:
    using ValueError::ValueError;
};

/// A sheet's cells, row by row. Rows and columns cover the cells that hold something, counted
/// from A1; cells without content (formatting only) are not kept. Rows hold only the cells
/// that are there, so a lone cell far to the right costs no more than one at A1.
class Sheet {
public:
    explicit Sheet(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    std::size_t rowCount() const { return rows_.size(); }
    std::size_t columnCount() const { return columns_; }
    /// The cells with content, and the bytes of text that they were set with.
    std::size_t cellCount() const { return cellCount_; }
    std::size_t textBytes() const { return textBytes_; }
    /// What its cells hold in memory: their text, `kCellHeldBytes` a cell and `kRowHeldBytes`
    /// a row up to the last one with a cell.
    std::size_t heldBytes() const
    {
        return textBytes_ + cellCount_ * kCellHeldBytes + rows_.size() * kRowHeldBytes;
    }
    /// Bounds what `set` lets the sheet hold (`heldBytes`); none beyond the workbook's limits
    /// unless given.
    void boundHeld(std::size_t bytes) { heldBound_ = bytes; }
    /// The cell at (`row`, `column`), an empty one outside what the sheet holds.
    const Cell& cell(std::size_t row, std::size_t column) const;
    /// The columns of row `row` that hold a cell with content, in order; none outside the
    /// sheet. For readers that must not walk the whole span of a sparse sheet.
    std::vector<std::size_t> filledColumns(std::size_t row) const;

    /// Sets a cell with content. RangeError beyond 1,048,576 rows or 16,384 columns, and
    /// ValueError once the sheet passes `kMaxWorkbookCells` or `kMaxWorkbookText`, HeldBoundError
    /// once it holds more than its bound.
    void set(std::size_t row, std::size_t column, Cell cell);

private:
    std::string name_;
    using Row = std::vector<std::pair<std::uint32_t, Cell>>; // by column
    std::vector<Row> rows_;
    std::size_t columns_ = 0;
    std::size_t cellCount_ = 0;
    std::size_t textBytes_ = 0;
    std::size_t heldBound_ = kNoHeldBound;
};

/// The sheets of an xls or xlsx file, in workbook order.
struct Workbook {
    std::vector<Sheet> sheets;
    /// Dates count from 1904-01-01 rather than from 1900.
    bool date1904 = false;

    /// The sheet of that name; KeyError naming it when there is none.
    const Sheet& sheet(std::string_view name) const;
    /// Adds an empty sheet named `name` that may hold what `heldBound` (at most
    /// `kMostWorkbookHeld`) leaves beside the sheets before it. ValueError beyond
    /// `kMaxWorkbookSheets` sheets.
    Sheet& addSheet(std::string name, std::size_t heldBound = kNoHeldBound);
    /// What the sheets hold in memory together (`Sheet::heldBytes`).
    std::size_t heldBytes() const;
    /// ValueError when the sheets pass `kMaxWorkbookCells` or `kMaxWorkbookText` together.
    /// Readers call it after each sheet, so that no number of sheets (several may name one
    /// part or substream) multiplies the limits of one.
    void checkSize() const;
};

/// Whether a number format shows a date or time: the built-in date formats and a format code
/// with d, m, y, h or s outside quotes, escapes and brackets.
bool isDateFormat(int builtinIndex);
bool isDateFormat(std::string_view code);

/// The text of a date serial: "2021-02-03 14:05:00", or "14:05:00" for a time of day alone.
/// Rounded to the nearest second. Empty for serials that are no date (negative, the 29th of
/// February 1900 that the 1900 system counts, beyond the year 9999).
std::string dateText(double serial, bool date1904);

/// The text a cell gives: text unchanged; integral numbers in all their digits; other numbers
/// in their shortest form; dates as `dateText`; "True" and "False"; "ERROR"; "" when empty.
std::string cellText(const Cell& cell, bool date1904);

} // namespace dravo::data
