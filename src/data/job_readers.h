#pragma once

#include "data/job_parser.h"

#include <memory>
#include <string_view>

namespace dravo::data {

/// Makes the reader named "jparser.ReadJsonJob", "jparser.ReadCsvJob", "jparser.ReadXmlJob",
/// "jparser.ReadXlsJob" or "jparser.ReadOdsJob". KeyError for any other name.
std::unique_ptr<JobParser> makeJobParser(std::string_view name);

/// The reader name for a design's data format ("json", "csv", "xml", "xls", "ods"); JSON for
/// no format or one that is not known.
std::string_view jobParserName(std::string_view dataFormat);

} // namespace dravo::data
