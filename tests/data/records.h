#pragma once

#include "data/job_parser.h"

#include <map>
#include <string>
#include <vector>

namespace dravo::data::test {

/// One record's values, as the hook saw them, in path order for readable failures.
using Record = std::map<std::string, std::string>;

/// Reads `data` with `reader` and returns every record it hands on.
inline std::vector<Record> readAll(JobParser& reader, std::string_view data)
{
    std::vector<Record> records;
    reader.setCreateLabel([&](JobParser& r) {
        Record rec;
        for (const auto& [path, text] : r.curParm())
            rec.emplace(path, text.str());
        records.push_back(std::move(rec));
    });
    reader.parse(data);
    return records;
}

} // namespace dravo::data::test
