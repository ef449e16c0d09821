#include "data/read_csv_job.h"

#include "data/csv_records.h"
#include "data/make_utf8_file.h"

namespace dravo::data {

void ReadCsvJob::parse(std::string_view data)
{
    DecodedText decoded = makeUtf8File(data);
    CsvRecords records(decoded.text);
    std::vector<std::string> header;
    if (!records.next(header))
        return;
    std::string markedFirst;
    if (decoded.byteOrderMark && !header.empty())
        markedFirst = "\xEF\xBB\xBF" + header[0];
    const StoredText missing("None");
    std::vector<std::string> fields;
    while (records.next(fields)) {
        if (fields.empty())
            continue; // an empty line is no record
        clearValues();
        for (std::size_t i = 0; i < header.size(); ++i)
            store(header[i], i < fields.size() ? StoredText(std::move(fields[i])) : missing);
        if (!markedFirst.empty())
            store(markedFirst, curParm().find(header[0])->second);
        createLabel();
    }
}

} // namespace dravo::data
