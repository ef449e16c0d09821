#include "data/xls_util.h"

#include "base/zip_reader.h"
#include "data/xls_reader.h"
#include "data/xlsx_reader.h"

namespace dravo::data {

void XlsUtil::loadWorkbook(std::string_view data)
{
    const bool zip = base::isZipArchive(data);
    wb_ = zip ? readXlsx(data) : readXls(data);
    extension_ = zip ? ".xlsx" : ".xls";
}

base::Json XlsUtil::xl2json() const
{
    base::JsonObject result;
    for (const Sheet& sheet : wb_.sheets) {
        base::JsonArray rows;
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
