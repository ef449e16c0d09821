#pragma once

#include "data/job_parser.h"

namespace dravo::data {

/// Comma-separated job data: the first record names the columns, every further record is
/// one record of the job, its fields kept under their header names exactly as written. A
/// record with fewer fields keeps "None" for the missing columns; surplus fields reach no
/// path. Each record starts from empty values. The label path is not consulted.
///
/// A file that began with a UTF-8 byte-order mark keeps its first column also under the
/// header name with U+FEFF before it, which designs made from such files refer to.
class ReadCsvJob : public JobParser {
public:
    void parse(std::string_view data) override;
};

} // namespace dravo::data
