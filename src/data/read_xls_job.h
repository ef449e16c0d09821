#pragma once

#include "data/job_parser.h"
#include "data/xls_util.h"

namespace dravo::data {

/// Spreadsheet job data in xls or xlsx. Row 0 of a sheet names its columns; a value's data
/// path is the sheet's name, "/" and the column name. With a label path ("Orders/") the rows
/// of that sheet are the records; without one the rows of the first sheet are, and row r of
/// every sheet belongs to record r (a shorter sheet gives ""). A row whose first cell is
/// empty is no record. Values of earlier records are overwritten, never cleared.
class ReadXlsJob : public JobParser, public XlsUtil {
public:
    void parse(std::string_view data) override;

    /// The header cell's text, or the column number in decimal when that is empty.
    std::string getColName(const Sheet& sheet, std::size_t column) const;
};

} // namespace dravo::data
