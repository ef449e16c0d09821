#pragma once

#include "data/job_parser.h"

namespace dravo::data {

/// OpenDocument spreadsheet job data, with the data paths of xls: the sheet's name, "/" and
/// the column name, which is the header cell's text form or, for an empty, zero or false
/// header cell, its position. With a label path every row after the header of that sheet is
/// a record (none when no sheet has the name); without one row r of every sheet belongs to
/// record r, for the rows of the first sheet. Every row is a record, whatever its first cell;
/// missing cells and rows give "".
class ReadOdsJob : public JobParser {
public:
    void parse(std::string_view data) override;
};

} // namespace dravo::data
