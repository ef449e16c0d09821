#include "data/read_xls_job.h"

#include "base/error.h"
#include "data/workbook_turns.h"

#include <algorithm>
#include <memory>

namespace dravo::data {

std::string ReadXlsJob::getColName(const Sheet& sheet, std::size_t column) const
{
    std::string name = getCell(sheet, 0, column);
    return name.empty() ? std::to_string(column) : name;
}

void ReadXlsJob::parse(std::string_view data)
{
    // Read in the turns of the spreadsheet editor's work, held while the records are read (the
    // workbook stays that long), as that work is: weighed by the file's bytes, and a file that
    // holds more than its share read again alone. A reader within the records of another on the
    // same thread (a label drawn from them looks up master data) reads in the turn held there.
    static thread_local int reading = 0;
    std::unique_ptr<WorkbookTurn> turn;
    if (reading == 0) {
        turn = workbookTurns().take(data.size(), nullptr);
        try {
            loadWorkbook(data, std::max<std::size_t>(data.size(), 1) * kHeldPerStoredByte);
        } catch (const HeldBoundError&) {
            turn.reset();
            turn = workbookTurns().take(kTurnBudget, nullptr);
            loadWorkbook(data);
        }
    } else {
        loadWorkbook(data);
    }
    struct Reading {
        Reading() { ++reading; }
        ~Reading() { --reading; }
    } within;
    // Spreadsheets read without a label path when none was set.
    const std::string path = hasLabelPath() ? labelPath() : std::string();
    if (!path.empty()) {
        const Sheet& sheet = wb().sheet(std::string_view(path).substr(0, path.size() - 1));
        std::vector<std::string> paths;
        for (std::size_t c = 0; c < sheet.columnCount(); ++c)
            paths.push_back(path + getColName(sheet, c));
        for (std::size_t r = 1; r < sheet.rowCount(); ++r) {
            if (getCell(sheet, r, 0).empty())
                continue;
            for (std::size_t c = 0; c < sheet.columnCount(); ++c)
                store(paths[c], StoredText(getCell(sheet, r, c)));
            createLabel();
        }
        return;
    }
    if (wb().sheets.empty())
        throw base::ValueError("the workbook has no sheet");
    const Sheet& first = wb().sheets.front();
    // Every sheet's paths, worked out once: they are the same for every record.
    std::vector<std::vector<std::string>> paths;
    for (const Sheet& sheet : wb().sheets) {
        auto& names = paths.emplace_back();
        for (std::size_t c = 0; c < sheet.columnCount(); ++c)
            names.push_back(sheet.name() + "/" + getColName(sheet, c));
    }
    for (std::size_t r = 1; r < first.rowCount(); ++r) {
        if (getCell(first, r, 0).empty())
            continue;
        for (std::size_t s = 0; s < wb().sheets.size(); ++s)
            for (std::size_t c = 0; c < paths[s].size(); ++c)
                store(paths[s][c], StoredText(getCell(wb().sheets[s], r, c)));
        createLabel();
    }
}

} // namespace dravo::data
