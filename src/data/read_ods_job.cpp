#include "data/read_ods_job.h"

#include "base/error.h"
#include "data/ods_reader.h"
#include "data/text_form.h"

namespace dravo::data {

namespace {

/// The data path of every header position of a sheet, `prefix` followed by the column name.
std::vector<std::string> columnPaths(const OdsSheet& sheet, const std::string& prefix)
{
    std::vector<std::string> paths;
    if (sheet.rows.empty())
        return paths;
    const auto& header = sheet.rows.front();
    for (std::size_t i = 0; i < header.size(); ++i)
        paths.push_back(prefix + (header[i].truthy() ? textForm(header[i]) : std::to_string(i)));
    return paths;
}

} // namespace

void ReadOdsJob::parse(std::string_view data)
{
    std::vector<OdsSheet> sheets = readOds(data);
    // Spreadsheets read without a label path when none was set.
    const std::string path = hasLabelPath() ? labelPath() : std::string();
    const StoredText empty;
    auto storeRow = [&](const std::vector<std::string>& paths, const OdsSheet& sheet,
                        std::size_t r) {
        const std::vector<base::Json>* row = r < sheet.rows.size() ? &sheet.rows[r] : nullptr;
        for (std::size_t c = 0; c < paths.size(); ++c)
            store(paths[c], row && c < row->size() ? StoredText(textForm((*row)[c])) : empty);
    };
    if (!path.empty()) {
        std::string_view name = std::string_view(path).substr(0, path.size() - 1);
        for (const OdsSheet& sheet : sheets) {
            if (sheet.name != name)
                continue;
            std::vector<std::string> paths = columnPaths(sheet, path);
            for (std::size_t r = 1; r < sheet.rows.size(); ++r) {
                storeRow(paths, sheet, r);
                createLabel();
            }
        }
        return;
    }
    if (sheets.empty())
        throw base::ValueError("the workbook has no sheet");
    std::vector<std::vector<std::string>> paths;
    for (const OdsSheet& sheet : sheets)
        paths.push_back(columnPaths(sheet, sheet.name + "/"));
    for (std::size_t r = 1; r < sheets.front().rows.size(); ++r) {
        for (std::size_t s = 0; s < sheets.size(); ++s)
            storeRow(paths[s], sheets[s], r);
        createLabel();
    }
}

} // namespace dravo::data
