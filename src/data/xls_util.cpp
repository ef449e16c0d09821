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

} // namespace dravo::data
