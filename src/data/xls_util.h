#pragma once

#include "base/json.h"
#include "data/workbook.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace dravo::data {

/// The workbook of an xls or xlsx data file and the one rule that turns its cells into
/// text. Readers, analyzers and the spreadsheet editor read cells only through `getCell`.
class XlsUtil {
public:
    /// The most cells (rows times columns) that a sheet may span.
    static constexpr std::size_t kMaxGrid = 50'000'000;

    /// Opens `data` as xlsx when it is a zip archive and as xls otherwise; ValueError or
    /// ParseError when it is neither, or when a sheet spans more than `kMaxGrid` cells;
    /// HeldBoundError as soon as its sheets hold more than `heldBound` in memory (`heldBytes`).
    /// On failure the workbook loaded before stays.
    void loadWorkbook(std::string_view data, std::size_t heldBound = kNoHeldBound);

    const Workbook& wb() const { return wb_; }
    /// What the loaded workbook holds in memory (`Workbook::heldBytes`).
    std::size_t heldBytes() const { return wb_.heldBytes(); }
    /// ".xlsx" or ".xls": what `loadWorkbook` found.
    const std::string& extension() const { return extension_; }

    /// The cell's text (`cellText`); "" for a cell outside the sheet.
    std::string getCell(const Sheet& sheet, std::size_t row, std::size_t column) const
    {
        return cellText(sheet.cell(row, column), wb_.date1904);
    }

    /// The whole workbook as {sheet name: [{header text: cell text, ...}, ...]}: one object a
    /// row after the header row, with the columns after the first; a later column of the same
    /// header wins.
    base::Json xl2json() const;

private:
    Workbook wb_;
    std::string extension_;
};

} // namespace dravo::data
