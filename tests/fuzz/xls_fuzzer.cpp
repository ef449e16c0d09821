// xls workbooks. An even first byte hands the rest over as the whole file (compound file
// first); an odd one as the workbook stream inside a sound compound file, so that the record
// reader is reached by most inputs.

#include "base/error.h"
#include "data/compound_file.h"
#include "data/xls_reader.h"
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
    if (size == 0)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        if (data[0] % 2 == 0)
            data::readXls(rest);
        else
            data::readXls(data::writeCompoundFile("Workbook", rest));
    } catch (const base::Error&) {
    }
    return 0;
}
