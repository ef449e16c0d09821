// BMP and ICO pictures, read by our own decoder.

#include "base/error.h"
#include "fuzz/quiet_log.h"
#include "image/bmp_reader.h"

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
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The three readers stand in try blocks of their own, so bytes refused by one still reach the
    // next. Only base::Error counts as a refusal; another exception leaves the function and is
    // reported as a finding.
    try {
        image::readBmp(bytes);
    } catch (const base::Error&) {
    }
    try {
        image::readBmpValues(bytes);
    } catch (const base::Error&) {
    }
    try {
        image::readIco(bytes);
    } catch (const base::Error&) {
    }
    return 0;
}
