// Sample data files as uploaded for a design: every format analyzer tries them in turn and the
// first that reads them whole describes their structure.

#include "base/config.h"
#include "base/error.h"
#include "base/json.h"
#include "data/file_analyzer.h"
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
    static const base::Config config = [] {
        base::Json tree = base::Json::object();
        tree["deviceIntegration"]["integrationFields"] = base::Json::object();
        return base::Config(std::move(tree));
    }();
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    try {
        data::FileAnalyzer(config).analyze(content);
    } catch (const base::Error&) {
    }
    return 0;
}
