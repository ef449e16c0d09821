/*
 * Loads an xlsx or xls file into one workbook and turns that workbook into JSON. `loadWorkbook`
 * chooses the reader by the file's bytes, not its name, and `xl2json` uses whatever was loaded
 * last.
 */
#include "data/xls_util.h"

#include "base/error.h"
#include "base/format.h"
#include "base/zip_reader.h"
#include "data/xls_reader.h"
#include "data/xlsx_reader.h"

namespace dravo::data {

void XlsUtil::loadWorkbook(std::string_view data, std::size_t heldBound)
{
    const bool zip = base::isZipArchive(data);
    Workbook book = zip ? readXlsx(data, heldBound) : readXls(data, heldBound);
    // Readers visit every row of every column: a few far cells must not make that endless.
    for (const Sheet& sheet : book.sheets)
        if (sheet.rowCount() * sheet.columnCount() > kMaxGrid)
            throw base::ValueError(
                base::format("sheet \"{}\" spans {} rows of {} columns, more than a job reads",
                             sheet.name(), sheet.rowCount(), sheet.columnCount()));
    // Assigned only after every check has passed, so that a throw above leaves the earlier
    // workbook and its extension together.
    wb_ = std::move(book);
    extension_ = zip ? ".xlsx" : ".xls";
}

base::Json XlsUtil::xl2json() const
{
    base::JsonObject result;
    for (const Sheet& sheet : wb_.sheets) {
        base::JsonArray rows;
        // Row 0 gives the keys. A sheet with no rows, or with the header alone, gives an empty
        // array.
        for (std::size_t r = 1; r < sheet.rowCount(); ++r) {
            base::JsonObject row;
            for (std::size_t c = 1; c < sheet.columnCount(); ++c)
                row.set(getCell(sheet, 0, c), base::Json(getCell(sheet, r, c)));
            rows.emplace_back(std::move(row));
        }
        result.set(sheet.name(), base::Json(std::move(rows)));
    }
    return base::Json(std::move(result));
}

} // namespace dravo::data
