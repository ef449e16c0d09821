// Comma-separated job data: the record splitter alone, then the job reader over the same bytes
// (encoding detection, header names, records handed on).

#include "base/error.h"
#include "data/csv_records.h"
#include "data/read_csv_job.h"
#include "fuzz/quiet_log.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace dravo;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dravo::fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        data::CsvRecords records(text);
        std::vector<std::string> fields;
        while (records.next(fields)) {
        }
    } catch (const base::Error&) {
    }
    try {
        data::ReadCsvJob reader;
        reader.setLabelPath("item/");
        std::size_t bytes = 0;
        reader.setCreateLabel([&](data::JobParser& r) {
            for (const auto& [path, value] : r.curParm())
                bytes += path.size() + value.str().size();
        });
        reader.parse(text);
    } catch (const base::Error&) {
    }
    return 0;
}
