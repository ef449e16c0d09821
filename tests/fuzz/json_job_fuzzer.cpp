// JSON job data: the job reader walks the document under two label paths and hands on the
// records it finds, printing every value it kept.

#include "base/error.h"
#include "data/read_json_job.h"
#include "fuzz/quiet_log.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace dravo;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dravo::fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const char* labelPath : {"@items/", "/"}) {
        try {
            data::ReadJsonJob reader;
            reader.setLabelPath(labelPath);
            std::size_t bytes = 0;
            reader.setCreateLabel([&](data::JobParser& r) {
                for (const auto& [path, value] : r.curParm())
                    bytes += path.size() + value.str().size();
            });
            reader.parse(text);
        } catch (const base::Error&) {
        }
    }
    return 0;
}
