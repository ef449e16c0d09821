#include "data/spreadsheet_grid.h"

#include "base/error.h"
#include "base/format.h"
#include "data/xls_writer.h"

#include <set>
#include <vector>

namespace dravo::data {

namespace {

struct Column {
    std::string header; // the text in row 0, or the column number when that is empty
    std::string field;  // the member of the row objects
};

/// Each column keeps its header as field where it can: the first column of a header text
/// claims it, except "id", which the row objects use for their key. The others get the header
/// with their number appended, made distinct from every claimed field.
std::vector<Column> columnsOf(const XlsUtil& book, const Sheet& sheet)
{
    std::vector<Column> columns(sheet.columnCount());
    std::set<std::string, std::less<>> taken{"id"};
    std::vector<std::size_t> unclaimed;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        std::string header = book.getCell(sheet, 0, c);
        columns[c].header = header.empty() ? std::to_string(c) : header;
        if (taken.insert(columns[c].header).second)
            columns[c].field = columns[c].header;
        else
            unclaimed.push_back(c);
    }
    for (std::size_t c : unclaimed) {
        std::string field = base::format("{} #{}", columns[c].header, c + 1);
        while (taken.contains(field))
            field += "'";
        taken.insert(field);
        columns[c].field = field;
    }
    return columns;
}

base::Json describe(const Column& column)
{
    base::Json out = base::Json::object();
    out["id"] = column.field;
    out["name"] = column.header;
    out["field"] = column.field;
    out["sortable"] = true;
    if (column.field != column.header)
        out["header"] = column.header;
    // The header's own entry, which grids that key columns by their text look for. A header
    // that names one of the description's members would overwrite it, so it has none.
    if (!out.contains(column.header) && column.header != "header")
        out[column.header] = "";
    return out;
}

bool blankRow(const XlsUtil& book, const Sheet& sheet, std::size_t row)
{
    for (std::size_t c = 0; c < sheet.columnCount(); ++c)
        if (!book.getCell(sheet, row, c).empty())
            return false;
    return true;
}

/// The row keys: the first cell where it is a text that no earlier row has, else "row N"
/// with the row's number as the office program shows it, kept apart from every first cell.
std::vector<std::string> rowKeys(const XlsUtil& book, const Sheet& sheet,
                                 const std::vector<std::size_t>& rows)
{
    std::set<std::string, std::less<>> firsts;
    for (std::size_t r : rows)
        firsts.insert(book.getCell(sheet, r, 0));
    std::set<std::string, std::less<>> used;
    std::vector<std::string> keys;
    for (std::size_t r : rows) {
        std::string key = book.getCell(sheet, r, 0);
        if (key.empty() || used.contains(key)) {
            key = base::format("row {}", r + 1);
            while (firsts.contains(key) || used.contains(key))
                key += "'";
        }
        used.insert(key);
        keys.push_back(std::move(key));
    }
    return keys;
}

const base::Json& member(const base::Json& object, std::string_view name, base::Json::Kind kind,
                         std::string_view what)
{
    const base::Json* value = object.isObject() ? object.find(name) : nullptr;
    if (!value || value->kind() != kind)
        throw base::ValueError(
            base::format("{} needs the member \"{}\" ({})", what, name, base::kindName(kind)));
    return *value;
}

/// The cell value of a posted row: texts, numbers, true, false and null; "" leaves the cell
/// empty.
base::Json cellValue(const base::Json& value, std::size_t row, std::string_view field)
{
    if (value.isArray() || value.isObject())
        throw base::ValueError(base::format(
            "row {}, column \"{}\": a cell holds a text, a number, true, false or null", row,
            field));
    if (value.isText() && value.text().empty())
        return nullptr;
    return value;
}

void writeGrid(XlsWriter& writer, const base::Json& update)
{
    writer.addSheet(member(update, "sheetName", base::Json::Kind::Text, "the update").text());
    const auto& columns = member(update, "columns", base::Json::Kind::Array, "the update").items();
    const auto& rows = member(update, "data", base::Json::Kind::Array, "the update").items();
    if (rows.size() >= XlsWriter::kMaxRows)
        throw base::RangeError(
            base::format("an xls sheet holds {} rows at most", XlsWriter::kMaxRows));

    std::vector<std::string> fields;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::string what = base::format("column {}", c + 1);
        fields.push_back(member(columns[c], "field", base::Json::Kind::Text, what).text());
        const base::Json* header = columns[c].find("header");
        writer.write(0, c, header && header->isText() ? *header : base::Json(fields.back()));
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string what = base::format("row {}", r + 1);
        if (!rows[r].isObject())
            throw base::ValueError(what + " is no object");
        for (std::size_t c = 0; c < fields.size(); ++c) {
            const base::Json* value = rows[r].find(fields[c]);
            if (!value)
                throw base::ValueError(
                    base::format("{} has no value for the column \"{}\"", what, fields[c]));
            writer.write(r + 1, c, cellValue(*value, r + 1, fields[c]));
        }
    }
}

/// The value a cell of an earlier workbook keeps in the new one. Dates become their text: the
/// new file carries no number formats.
base::Json keptValue(const XlsUtil& book, const Sheet& sheet, std::size_t row, std::size_t col)
{
    const Cell& cell = sheet.cell(row, col);
    switch (cell.kind) {
    case Cell::Kind::Empty:
        return nullptr;
    case Cell::Kind::Number:
        return cell.number;
    case Cell::Kind::Boolean:
        return cell.flag;
    default:
        return book.getCell(sheet, row, col);
    }
}

void copySheet(XlsWriter& writer, const XlsUtil& book, const Sheet& sheet)
{
    if (sheet.rowCount() > XlsWriter::kMaxRows || sheet.columnCount() > XlsWriter::kMaxColumns)
        throw base::RangeError(base::format(
            "the sheet \"{}\" is larger than an xls sheet may be ({} rows of {} columns)",
            sheet.name(), XlsWriter::kMaxRows, XlsWriter::kMaxColumns));
    writer.addSheet(sheet.name());
    for (std::size_t r = 0; r < sheet.rowCount(); ++r)
        for (std::size_t c = 0; c < sheet.columnCount(); ++c)
            if (base::Json value = keptValue(book, sheet, r, c); !value.isNull())
                writer.write(r, c, value);
}

} // namespace

base::Json SpreadsheetGrid::fromWorkbook(const XlsUtil& book, std::string_view id)
{
    if (book.wb().sheets.empty())
        throw base::ValueError("the workbook has no sheet");
    const Sheet& sheet = book.wb().sheets.front();
    if (sheet.rowCount() * sheet.columnCount() > kMaxCells)
        throw base::ValueError(base::format(
            "the sheet \"{}\" spans {} rows of {} columns, more than the editor shows ({} cells)",
            sheet.name(), sheet.rowCount(), sheet.columnCount(), kMaxCells));
    const std::vector<Column> columns = columnsOf(book, sheet);

    base::Json described = base::Json::array();
    base::Json record = base::Json::array();
    for (const Column& column : columns) {
        described.push(describe(column));
        record.push(base::JsonObject{
            {"id", column.header}, {"name", column.header}, {"value", column.header}});
    }

    std::vector<std::size_t> rows;
    for (std::size_t r = 1; r < sheet.rowCount(); ++r)
        if (!blankRow(book, sheet, r))
            rows.push_back(r);
    const std::vector<std::string> keys = rowKeys(book, sheet, rows);
    base::Json data = base::Json::array();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        base::Json row = base::Json::object();
        row["id"] = keys[i];
        for (std::size_t c = 0; c < columns.size(); ++c)
            row[columns[c].field] = book.getCell(sheet, rows[i], c);
        data.push(std::move(row));
    }

    base::Json grid = base::Json::object();
    grid["id"] = std::string(id);
    grid["columns"] = std::move(described);
    grid["data"] = std::move(data);
    grid["record"] = std::move(record);
    grid["sheetName"] = sheet.name().empty() ? std::string("Sheet 1") : sheet.name();
    return grid;
}

std::string SpreadsheetGrid::toWorkbook(const base::Json& update, const XlsUtil* previous)
{
    if (!update.isObject())
        throw base::ValueError("the update is no JSON object");
    XlsWriter writer;
    writeGrid(writer, update);
    if (previous)
        for (std::size_t i = 1; i < previous->wb().sheets.size(); ++i)
            copySheet(writer, *previous, previous->wb().sheets[i]);
    return writer.save();
}

} // namespace dravo::data
