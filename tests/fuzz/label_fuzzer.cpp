// Label descriptions given as text: brought to their current form and loaded command by
// command, as a design that arrives with a job is.

#include "base/error.h"
#include "fuzz/quiet_log.h"
#include "label/engine_fixture.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace dravo;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dravo::fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static testing::LabelEngine engine;
    const std::string code(reinterpret_cast<const char*>(data), size);
    try {
        auto description = engine.description();
        description.loadCode({.code = code});
    } catch (const base::Error&) {
    }
    return 0;
}
