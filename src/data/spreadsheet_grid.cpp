#include "data/spreadsheet_grid.h"

#include "base/error.h"
#include "base/format.h"
#include "data/xls_writer.h"

#include <functional>
#include <map>
#include <optional>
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

/// Tells `visitor` of a value already read, as `walkJson` tells of its text.
void tell(const base::Json& value, base::JsonVisitor& visitor)
{
    if (value.isObject()) {
        visitor.beginObject();
        for (const auto& [name, member] : value.members()) {
            visitor.member(name);
            tell(member, visitor);
        }
        visitor.endObject();
    } else if (value.isArray()) {
        visitor.beginArray();
        for (const base::Json& item : value.items())
            tell(item, visitor);
        visitor.endArray();
    } else {
        visitor.scalar(value);
    }
}

/// Walks an update once more, from its text or from the value read whole.
using UpdateSource = std::function<void(base::JsonVisitor&)>;

/// Keeps count of the nesting of an update as it is walked: `depth_` is the number of
/// containers open where an event arrives (1 in the update itself, 2 in the value of one of its
/// members), and `top_` the member of the update that the event lies in.
class UpdateWalk : public base::JsonVisitor {
public:
    void beginObject() final
    {
        if (depth_ == 0)
            object_ = true;
        else
            open(true);
        ++depth_;
    }
    void member(std::string_view name) final
    {
        if (depth_ == 1) {
            top_ = name;
            dataSeen_ += top_ == "data";
            topMember();
        } else {
            inner(name);
        }
    }
    void endObject() final
    {
        --depth_;
        if (depth_ > 0)
            close(true);
    }
    void beginArray() final
    {
        if (depth_ > 0)
            open(false);
        ++depth_;
    }
    void endArray() final
    {
        --depth_;
        if (depth_ > 0)
            close(false);
    }
    void scalar(const base::Json& value) final
    {
        if (depth_ > 0)
            read(value);
    }

    /// Whether the update is an object.
    bool object() const { return object_; }

protected:
    /// How many members "data" the update has named so far: read whole, the last one counts.
    std::size_t dataSeen() const { return dataSeen_; }

    /// A member of the update begins (`top_`).
    virtual void topMember() {}
    /// Within the value of `top_`: a container begins or ends at `depth_`, a member is named
    /// or a scalar read.
    virtual void open(bool /*object*/) {}
    virtual void close(bool /*object*/) {}
    virtual void inner(std::string_view /*name*/) {}
    virtual void read(const base::Json& /*value*/) {}

    std::size_t depth_ = 0;
    std::string top_;

private:
    bool object_ = false;
    std::size_t dataSeen_ = 0;
};

/// What a column of an update says: its "field" and its "header" where each is a text.
struct ColumnOutline {
    bool object = false;
    std::optional<std::string> field;
    std::optional<std::string> header;
};

/// Everything of an update but its rows: the sheet's name, the columns and how many rows
/// there are, each as the update's last member of that name gives it.
class Outline : public UpdateWalk {
public:
    /// Past the column that refuses every update with more columns than a sheet holds, the
    /// columns are only counted.
    static constexpr std::size_t kKeptColumns = XlsWriter::kMaxColumns + 1;

    std::optional<base::Json::Kind> sheetNameKind, columnsKind, dataKind;
    std::string sheetName;
    std::vector<ColumnOutline> columns;
    std::size_t columnCount = 0;
    std::size_t rowCount = 0;
    std::size_t lastData = 0; // which member "data" counts, the first being 1

private:
    void topMember() override
    {
        if (top_ == "sheetName")
            sheetNameKind.reset();
        if (top_ == "columns") {
            columnsKind.reset();
            columns.clear();
            columnCount = 0;
        }
        if (top_ == "data") {
            dataKind.reset();
            rowCount = 0;
            lastData = dataSeen();
        }
    }
    void open(bool object) override
    {
        const base::Json::Kind kind = object ? base::Json::Kind::Object : base::Json::Kind::Array;
        if (depth_ == 1)
            topKind(kind, nullptr);
        else if (depth_ == 2)
            element(object);
        else if (depth_ == 3)
            columnMember(nullptr);
    }
    void inner(std::string_view name) override
    {
        if (depth_ == 3 && top_ == "columns" && !columns.empty() && columns.size() == columnCount)
            columnMember_ = name == "field"    ? &columns.back().field
                            : name == "header" ? &columns.back().header
                                               : nullptr;
    }
    void read(const base::Json& value) override
    {
        if (depth_ == 1)
            topKind(value.kind(), &value);
        else if (depth_ == 2)
            element(false);
        else if (depth_ == 3)
            columnMember(&value);
    }

    void topKind(base::Json::Kind kind, const base::Json* value)
    {
        if (top_ == "sheetName") {
            sheetNameKind = kind;
            sheetName = value && value->isText() ? value->text() : std::string();
        } else if (top_ == "columns") {
            columnsKind = kind;
        } else if (top_ == "data") {
            dataKind = kind;
        }
    }
    /// An element of the value of `top_` begins.
    void element(bool object)
    {
        if (top_ == "data" && dataKind == base::Json::Kind::Array) {
            ++rowCount;
        } else if (top_ == "columns" && columnsKind == base::Json::Kind::Array) {
            ++columnCount;
            if (columns.size() < kKeptColumns)
                columns.push_back({object, {}, {}});
        }
        columnMember_ = nullptr;
    }
    /// The value of a member of a column, when it is one of the two that count; a container
    /// is no text.
    void columnMember(const base::Json* value)
    {
        if (!columnMember_)
            return;
        if (value && value->isText())
            *columnMember_ = value->text();
        else
            columnMember_->reset();
        columnMember_ = nullptr;
    }

    std::optional<std::string>* columnMember_ = nullptr;
};

/// The rows of an update, written to the sheet as each ends: only the cells of the row being
/// read are held.
class RowWriter : public UpdateWalk {
public:
    RowWriter(XlsWriter& writer, const std::vector<std::string>& fields, std::size_t lastData)
        : writer_(writer), lastData_(lastData)
    {
        for (const std::string& field : fields) {
            auto [it, added] = slotOf_.try_emplace(field, slots_.size());
            if (added)
                slots_.emplace_back();
            columns_.push_back({field, it->second});
        }
    }

private:
    struct Slot {
        bool set = false;
        base::Json value;
    };
    struct Column {
        std::string field;
        std::size_t slot;
    };

    void topMember() override { rows_ = top_ == "data" && dataSeen() == lastData_; }
    void open(bool object) override
    {
        if (!rows_)
            return;
        if (depth_ == 2)
            beginRow(object);
        else if (depth_ == 3)
            take(base::Json::array()); // no cell value, whatever it holds
    }
    void close(bool object) override
    {
        if (rows_ && depth_ == 2 && object)
            endRow();
    }
    void inner(std::string_view name) override
    {
        if (!rows_ || depth_ != 3)
            return;
        auto it = slotOf_.find(name);
        slot_ = it == slotOf_.end() ? nullptr : &slots_[it->second];
    }
    void read(const base::Json& value) override
    {
        if (!rows_)
            return;
        if (depth_ == 2)
            beginRow(false);
        else if (depth_ == 3)
            take(value);
    }

    void beginRow(bool object)
    {
        ++row_;
        if (!object)
            throw base::ValueError(base::format("row {} is no object", row_));
        for (Slot& slot : slots_)
            slot.set = false;
        slot_ = nullptr;
    }
    void take(const base::Json& value)
    {
        if (!slot_)
            return;
        slot_->set = true;
        slot_->value = value;
        slot_ = nullptr;
    }
    void endRow()
    {
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            const Slot& slot = slots_[columns_[c].slot];
            if (!slot.set)
                throw base::ValueError(base::format("row {} has no value for the column \"{}\"",
                                                    row_, columns_[c].field));
            writer_.write(row_, c, cellValue(slot.value, row_, columns_[c].field));
        }
    }

    XlsWriter& writer_;
    const std::size_t lastData_;
    std::vector<Column> columns_;
    std::map<std::string, std::size_t, std::less<>> slotOf_;
    std::vector<Slot> slots_;
    bool rows_ = false; // within the member "data" that counts
    std::size_t row_ = 0;
    Slot* slot_ = nullptr; // the cell of the member being read
};

void needs(const std::optional<base::Json::Kind>& found, std::string_view name,
           base::Json::Kind kind)
{
    if (found != kind)
        throw base::ValueError(
            base::format("the update needs the member \"{}\" ({})", name, base::kindName(kind)));
}

/// Walks the update twice: for its outline, which names the sheet and writes the header row,
/// then for the rows, each written as it ends.
void writeGrid(XlsWriter& writer, const UpdateSource& update)
{
    Outline outline;
    update(outline);
    if (!outline.object())
        throw base::ValueError("the update is no JSON object");
    needs(outline.sheetNameKind, "sheetName", base::Json::Kind::Text);
    writer.addSheet(outline.sheetName);
    needs(outline.columnsKind, "columns", base::Json::Kind::Array);
    needs(outline.dataKind, "data", base::Json::Kind::Array);
    if (outline.rowCount >= XlsWriter::kMaxRows)
        throw base::RangeError(
            base::format("an xls sheet holds {} rows at most", XlsWriter::kMaxRows));

    std::vector<std::string> fields;
    for (std::size_t c = 0; c < outline.columns.size(); ++c) {
        const ColumnOutline& column = outline.columns[c];
        if (!column.object || !column.field)
            throw base::ValueError(
                base::format("column {} needs the member \"field\" (text)", c + 1));
        fields.push_back(*column.field);
        writer.write(0, c, base::Json(column.header ? *column.header : fields.back()));
    }
    RowWriter rows(writer, fields, outline.lastData);
    update(rows);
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

std::string writeWorkbook(const UpdateSource& update, const XlsUtil* previous)
{
    XlsWriter writer;
    writeGrid(writer, update);
    if (previous)
        for (std::size_t i = 1; i < previous->wb().sheets.size(); ++i)
            copySheet(writer, *previous, previous->wb().sheets[i]);
    return writer.save();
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

std::optional<std::string> SpreadsheetGrid::fileOf(std::string_view update)
{
    class FileName : public UpdateWalk {
    public:
        std::optional<std::string> id;

    private:
        void open(bool) override
        {
            if (depth_ == 1 && top_ == "id")
                id.reset();
        }
        void read(const base::Json& value) override
        {
            if (depth_ == 1 && top_ == "id")
                id = value.isText() ? std::optional(value.text()) : std::nullopt;
        }
    } walk;
    base::walkJson(update, walk);
    return walk.object() ? walk.id : std::nullopt;
}

std::string SpreadsheetGrid::toWorkbook(const base::Json& update, const XlsUtil* previous)
{
    return writeWorkbook([&](base::JsonVisitor& visitor) { tell(update, visitor); }, previous);
}

std::string SpreadsheetGrid::toWorkbookFromText(std::string_view update, const XlsUtil* previous)
{
    return writeWorkbook([&](base::JsonVisitor& visitor) { base::walkJson(update, visitor); },
                         previous);
}

} // namespace dravo::data
