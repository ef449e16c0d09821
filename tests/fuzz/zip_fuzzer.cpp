// Zip archives from outside: the member list and every member, whole and streamed.

#include "base/error.h"
#include "base/zip_reader.h"
#include "fuzz/quiet_log.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace dravo::base;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dravo::fuzz::quietLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Input that does not look like an archive is dropped early, which keeps the run on the member
    // code.
    if (!isZipArchive(bytes))
        return 0;
    try {
        const ZipReader zip = ZipReader::fromMemory(bytes);
        const auto names = zip.names();
        // If this throws, the outer handler ends the input and no member is read.
        zip.strictNames();
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Caught per member, so that a damaged one does not keep the following ones from being
            // read. readAt goes by index and stream by name, which matters when a name occurs
            // twice.
            try {
                zip.readAt(i);
                std::size_t streamed = 0;
                zip.stream(
                    names[i], [&](std::string_view slice) { streamed += slice.size(); }, 1 << 20);
            } catch (const Error&) {
            }
        }
    } catch (const Error&) {
    }
    return 0;
}
