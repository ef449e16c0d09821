#pragma once

#include "data/job_parser.h"

#include <memory>
#include <string_view>

namespace dravo::data {

/// Makes the reader named "jparser.ReadJsonJob", "jparser.ReadCsvJob", "jparser.ReadXmlJob",
/// "jparser.ReadXlsJob" or "jparser.ReadOdsJob". KeyError for any other name.
std::unique_ptr<JobParser> makeJobParser(std::string_view name);

} // namespace dravo::data
