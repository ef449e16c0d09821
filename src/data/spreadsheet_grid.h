#pragma once

#include "base/json.h"
#include "data/xls_util.h"

#include <optional>
#include <string>
#include <string_view>

namespace dravo::data {

/// The spreadsheet editor's view of a workbook: its first sheet as a grid of texts, and the
/// new workbook made from an edited grid.
///
/// The grid is {"id", "columns", "data", "record", "sheetName"}. A column describes itself as
/// {"id", "name", "field", "sortable": true, NAME: ""}: "name" is the header text (a column
/// without one is named by its number, as the readers name it), "field" the member that holds
/// the column in every row object, and NAME the header text itself unless it is one of the
/// description's own members. Fields are distinct and never "id": a header that repeats an
/// earlier one, or that reads "id", gets a field of its own and the member "header" with the
/// text to write back. Every row below the header that holds a value is a row object, with
/// "id" its first cell, or a generated key where that is empty or repeats an earlier row's.
class SpreadsheetGrid {
public:
    /// The most cells, rows times columns, that a grid shows. Every row object has a member
    /// for every column, so a few far cells of a small file would make a grid of gigabytes.
    static constexpr std::size_t kMaxCells = 2'000'000;

    /// The grid of the first sheet of `book`. ValueError for a workbook without sheets, and
    /// for a first sheet that spans more than `kMaxCells`.
    static base::Json fromWorkbook(const XlsUtil& book, std::string_view id);

    /// Checks a posted grid update {"id", "sheetName", "columns", "data"} and answers the xls
    /// bytes of the new workbook: the grid's sheet first, then the cell values of the further
    /// sheets of `previous` (when given). ValueError, saying what is wrong, for an update that
    /// is not that shape, for a row that lacks a column's member, and for what the xls format
    /// cannot hold (RangeError beyond its rows or columns).
    static std::string toWorkbook(const base::Json& update, const XlsUtil* previous);

    /// As `toWorkbook`, from the text of the update as it was posted. The text is walked, never
    /// held as values: once for the sheet's name, the columns and the number of rows, and once
    /// more for the rows, each written as it ends. So what a save holds beside the text is the
    /// workbook being made. A member named twice counts as it would read whole: the later one.
    /// ParseError for text that is no JSON.
    static std::string toWorkbookFromText(std::string_view update, const XlsUtil* previous);

    /// The data file that the update names: its member "id" where that is a text,
    /// nothing when it is not, or when the update is no object. Walks the text without holding
    /// it; ParseError for text that is no JSON.
    static std::optional<std::string> fileOf(std::string_view update);
};

} // namespace dravo::data
