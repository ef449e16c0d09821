// Zipped spreadsheets: xlsx and ods workbooks from the same bytes.

#include "base/error.h"
#include "data/ods_reader.h"
#include "data/xlsx_reader.h"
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
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Both formats are zip archives, so one input is worth trying as each. The separate try blocks
    // let the ods reader run even after the xlsx reader has thrown.
    try {
        data::readXlsx(bytes);
    } catch (const base::Error&) {
    }
    try {
        data::readOds(bytes);
    } catch (const base::Error&) {
    }
    return 0;
}
