/*
 * Finds a reader by its exact name in a constant table and returns a new one that the caller owns.
 */
#include "data/job_readers.h"

#include "base/error.h"
#include "data/read_csv_job.h"
#include "data/read_json_job.h"
#include "data/read_ods_job.h"
#include "data/read_xls_job.h"
#include "data/read_xml_job.h"

#include <array>
#include <utility>

namespace dravo::data {

namespace {

using Maker = std::unique_ptr<JobParser> (*)();

// Each instantiation is a plain function of type Maker, so its address can stand in the constexpr
// table.
template <class Reader>
std::unique_ptr<JobParser> make()
{
    return std::make_unique<Reader>();
}

struct Entry {
    std::string_view name;
    Maker maker;
};

// A reader can be made by name only if it has a row here.
constexpr std::array kReaders{
    Entry{"jparser.ReadJsonJob", &make<ReadJsonJob>},
    Entry{"jparser.ReadCsvJob", &make<ReadCsvJob>},
    Entry{"jparser.ReadXmlJob", &make<ReadXmlJob>},
    Entry{"jparser.ReadXlsJob", &make<ReadXlsJob>},
    Entry{"jparser.ReadOdsJob", &make<ReadOdsJob>},
};

} // namespace

std::unique_ptr<JobParser> makeJobParser(std::string_view name)
{
    for (const Entry& e : kReaders)
        if (e.name == name)
            return e.maker();
    throw base::KeyError("no job data reader is named \"" + std::string(name) + "\"");
}

} // namespace dravo::data
