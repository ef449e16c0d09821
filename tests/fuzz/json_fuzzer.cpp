// JSON text from outside: requests, job data, stored designs. Whatever parses must write out
// and read back to the same value.

#include "base/error.h"
#include "base/json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace dravo::base;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const bool dialect : {false, true}) {
        Json value;
        try {
            value = parseJson(text, {.dialect = dialect});
        } catch (const Error&) {
            continue;
        }
        // NaN is no equal of itself, so the written forms are compared.
        for (const bool ascii : {true, false}) {
            const std::string written = toJson(value, {.ensureAscii = ascii});
            if (toJson(parseJson(written), {.ensureAscii = ascii}) != written)
                std::abort();
        }
    }
    return 0;
}
