/*
 * Streams content.xml out of a zip archive through an XML parser straight into rows of cells, with
 * no document tree between. ContentReader is driven by the parser: a cell's start fixes its typed
 * value, paragraphs add text, endCell appends to row_ and endRow appends row_ to the last sheet.
 * Empty cells and rows are only counted, and take space once something non-empty follows them.
 * Repeats are checked against the limits before they are written out, because a few bytes of XML
 * can ask for millions of copies.
 */
#include "data/ods_reader.h"

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"
#include "base/zip_reader.h"
#include "data/workbook.h"
#include "data/xml_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace dravo::data {

namespace {

constexpr std::size_t kMaxRows = 1 << 20;
constexpr std::size_t kMaxColumns = 1 << 14;
/// More parts than any workbook has: its directory is refused before it is read.
constexpr std::uint64_t kMaxWorkbookParts = 100000;

std::optional<std::string_view> attribute(const XmlAttributes& attrs, std::string_view name)
{
    for (std::size_t i = 0, n = attrs.size(); i < n; ++i)
        if (attrs.name(i) == name)
            return attrs.value(i);
    return std::nullopt;
}

// Reads a repeat count, where a missing attribute means 1. Zero, trailing characters and numbers
// too large for size_t are errors. Capping at limit + 1 keeps later sums and products small yet
// still over the limit: 20000 columns become 16385, which grow refuses once they must be written
// out.
std::size_t count(const XmlAttributes& attrs, std::string_view name, std::size_t limit)
{
    auto text = attribute(attrs, name);
    if (!text)
        return 1;
    std::size_t n = 0;
    auto r = std::from_chars(text->data(), text->data() + text->size(), n);
    if (r.ec != std::errc() || r.ptr != text->data() + text->size() || n == 0)
        throw base::ValueError(base::format("ods: \"{}\" is no count", *text));
    return std::min(n, limit + 1); // beyond the limit is refused where it is written out
}

/// "PT13H05M00S" or "PT13H05M00.5S" as "13:05:00" or "13:05:00.500000".
std::string timeText(std::string_view duration)
{
    if (!duration.starts_with("PT"))
        return std::string(duration);
    double parts[3] = {0, 0, 0};
    std::size_t pos = 2;
    for (char unit : {'H', 'M', 'S'}) {
        std::size_t end = duration.find(unit, pos);
        // A missing unit stays zero, so "PT5M" gives "00:05:00".
        if (end == std::string_view::npos)
            continue;
        auto v = base::parseReal(duration.substr(pos, end - pos));
        if (!v)
            return std::string(duration);
        parts[unit == 'H' ? 0 : unit == 'M' ? 1 : 2] = *v;
        pos = end + 1;
    }
    // Rounding once, on the total, lets a carry reach the minutes: 59.9999999 seconds become
    // 00:01:00 and not a second numbered 60. "PT13H05M00.5S" is 47100500000 microseconds, which
    // leaves 500000 after the whole seconds.
    auto micros =
        static_cast<long long>(std::llround((parts[0] * 3600 + parts[1] * 60 + parts[2]) * 1e6));
    long long seconds = micros / 1'000'000;
    char out[32];
    int n = std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld", seconds / 3600 % 24,
                          seconds / 60 % 60, seconds % 60);
    if (micros % 1'000'000)
        n += std::snprintf(out + n, sizeof out - static_cast<std::size_t>(n), ".%06lld",
                           micros % 1'000'000);
    return std::string(out, static_cast<std::size_t>(n));
}

/// "2021-02-28T13:05:00" as "2021-02-28 13:05:00"; a date alone stays as it is.
std::string dateText(std::string_view iso)
{
    std::size_t t = iso.find('T');
    if (t == std::string_view::npos)
        return std::string(iso);
    std::string out(iso.substr(0, t));
    out += ' ';
    std::string_view time = iso.substr(t + 1);
    std::size_t dot = time.find('.');
    out += time.substr(0, dot);
    if (dot != std::string_view::npos) {
        // The fraction is cut or padded to six digits, so ".25" becomes ".250000"; one of zeros
        // only is dropped with its dot.
        std::string fraction(time.substr(dot + 1, 6));
        if (fraction.find_first_not_of('0') != std::string::npos) {
            fraction.resize(6, '0');
            out += '.' + fraction;
        }
    }
    return out;
}

// The result's type follows the value: "3.0" becomes the integer 3, "2.5" stays a real, and "1e20"
// becomes the text "100000000000000000000".
base::Json numberValue(std::string_view text)
{
    auto v = base::parseReal(base::trim(text));
    if (!v)
        throw base::ValueError(base::format("ods: \"{}\" is not a number", text));
    if (std::trunc(*v) != *v || !std::isfinite(*v))
        return base::Json(*v);
    // The bound lies just below 2^63, about 9.223e18, so the cast cannot overflow.
    if (std::fabs(*v) < 9.2e18)
        return base::Json(static_cast<std::int64_t>(*v));
    // A whole number beyond 64 bits keeps all its digits, as in the other spreadsheets.
    char buf[400];
    // to_chars writes no terminating zero, so the end comes from r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, *v, std::chars_format::fixed, 0);
    return base::Json(std::string(buf, r.ptr));
}

// Holds the state for one document. cells_ and textBytes_ are not reset between sheets, so those
// limits cover the whole workbook.
class ContentReader : public ContentHandler {
public:
    std::vector<OdsSheet> sheets;
    // Tells a workbook without sheets from a document of another kind, which readOds refuses.
    bool sawSpreadsheet = false;

    void startElement(std::string_view name, const XmlAttributes& attrs) override
    {
        // skip_ is the depth inside an ignored element: each start adds one, each end takes one
        // off, and handling resumes after the end of the element that set it. Without this, the
        // cells of a nested table would overwrite the outer cell's state.
        if (skip_ > 0) {
            ++skip_;
            return;
        }
        if (name == "office:spreadsheet") {
            sawSpreadsheet = true;
        } else if (name == "table:table") {
            if (inCell_) { // a table inside a cell is part of the cell's content
                skip_ = 1;
                return;
            }
            sheets.push_back({std::string(attribute(attrs, "table:name").value_or("")), {}});
            // Empty rows still pending at the end of the previous sheet are dropped here.
            pendingRows_ = 0;
        } else if (name == "table:table-row" && !sheets.empty()) {
            rowRepeat_ = count(attrs, "table:number-rows-repeated", kMaxRows);
            row_.clear();
            // Likewise, empty cells that trailed the previous row are forgotten.
            pendingCells_ = 0;
        } else if (name == "table:table-cell" || name == "table:covered-table-cell") {
            startCell(attrs);
        } else if (inCell_) {
            inCellElement(name, attrs);
        }
    }

    void characters(std::string_view content) override
    {
        // Text outside paragraphs, such as indentation between elements, is no cell content.
        // Appending lets a paragraph arrive in several pieces.
        if (skip_ == 0 && inParagraph_ > 0)
            text_ += content;
    }

    void endElement(std::string_view name) override
    {
        if (skip_ > 0) {
            --skip_;
            return;
        }
        if ((name == "text:p" || name == "text:h") && inParagraph_ > 0)
            --inParagraph_; // paragraphs outside cells (shapes, forms) were never counted
        else if (name == "table:table-cell" || name == "table:covered-table-cell")
            endCell();
        else if (name == "table:table-row" && !sheets.empty())
            endRow();
    }

private:
    void startCell(const XmlAttributes& attrs)
    {
        inCell_ = true;
        cellRepeat_ = count(attrs, "table:number-columns-repeated", kMaxColumns);
        text_.clear();
        paragraphs_ = 0;
        value_ = base::Json();
        std::string_view type = attribute(attrs, "office:value-type").value_or("");
        if (type == "float" || type == "percentage" || type == "currency")
            value_ = numberValue(attribute(attrs, "office:value").value_or(""));
        else if (type == "date")
            value_ = dateText(attribute(attrs, "office:date-value").value_or(""));
        else if (type == "time")
            value_ = timeText(attribute(attrs, "office:time-value").value_or(""));
        else if (type == "boolean")
            value_ = attribute(attrs, "office:boolean-value").value_or("") == "true";
        // Other types, strings among them, leave value_ null, and endCell then uses the paragraph
        // text. A typed value wins over what the cell displays: 0.5 shown as "50%" is kept as 0.5.
        typed_ = !value_.isNull();
    }

    void inCellElement(std::string_view name, const XmlAttributes& attrs)
    {
        // A cell's annotation has paragraphs of its own, which would otherwise join the cell's
        // text.
        if (name == "office:annotation") {
            skip_ = 1;
        } else if (name == "text:p" || name == "text:h") {
            // Counts paragraphs, not text, so an empty one still gives its line break: "a", "" and
            // "b" become "a\n\nb".
            if (paragraphs_++ > 0)
                text_ += '\n';
            ++inParagraph_;
        } else if (name == "text:s" && inParagraph_ > 0) {
            const std::size_t spaces = count(attrs, "text:c", 1 << 16);
            // Charged before the append, so a refused run of spaces is never allocated.
            budget(spaces);
            text_.append(spaces, ' ');
        } else if (name == "text:tab" && inParagraph_ > 0) {
            text_ += '\t';
        } else if (name == "text:line-break" && inParagraph_ > 0) {
            text_ += '\n';
        }
    }

    void endCell()
    {
        inCell_ = false;
        // Only counted: a later non-empty cell in the row turns the count into padding, and
        // otherwise it is dropped.
        if (!typed_ && text_.empty()) {
            pendingCells_ += cellRepeat_;
            return;
        }
        base::Json value = typed_ ? std::move(value_) : base::Json(std::move(text_));
        // Only the extra copies are charged here: a text of 3 bytes repeated 5 times adds 12.
        if (value.isText())
            budget(value.text().size() * (cellRepeat_ - 1));
        // With 2 cells in the row, 3 pending and a repeat of 2, this charges 5 cells and checks a
        // width of 7. It must precede the resize and insert, which allocate.
        grow(pendingCells_ + cellRepeat_, row_.size() + pendingCells_ + cellRepeat_, kMaxColumns);
        row_.resize(row_.size() + pendingCells_, base::Json(""));
        pendingCells_ = 0;
        row_.insert(row_.end(), cellRepeat_, value);
    }

    void endRow()
    {
        auto& rows = sheets.back().rows;
        // row_ is empty when no cell had content, even if some were counted as pending.
        if (row_.empty()) {
            pendingRows_ += rowRepeat_;
            return;
        }
        // A row of 4 cells repeated 3 times after 2 empty rows charges 14, since each empty row
        // counts as one.
        grow(row_.size() * rowRepeat_ + pendingRows_, rows.size() + pendingRows_ + rowRepeat_,
             kMaxRows);
        // The skipped rows become rows without cells, so that later rows keep their positions.
        rows.resize(rows.size() + pendingRows_);
        pendingRows_ = 0;
        std::size_t rowText = 0;
        for (const base::Json& cell : row_)
            rowText += cell.isText() ? cell.text().size() : 0;
        budget(rowText * (rowRepeat_ - 1));
        // All repeats but the last are copies and the last takes the row itself, so an unrepeated
        // row is not copied.
        for (std::size_t i = 1; i < rowRepeat_; ++i)
            rows.push_back(row_);
        rows.push_back(std::move(row_));
        row_.clear();
    }

    /// Counts what is about to be written out against the limits.
    void grow(std::size_t cells, std::size_t extent, std::size_t limit)
    {
        // cells_ runs on over the workbook, while extent is the width of one row or the height of
        // one sheet.
        cells_ += cells;
        if (cells_ > kMaxOdsCells || extent > limit)
            throw base::ValueError("ods: the workbook unpacks to more cells than are read");
    }

    /// Counts text about to be written out, the spaces of a cell and the copies that repeats
    /// make, against `kMaxWorkbookText`.
    void budget(std::size_t bytes)
    {
        textBytes_ += bytes;
        if (textBytes_ > kMaxWorkbookText)
            throw base::ValueError(base::format("ods: the workbook unpacks to more than {} MiB "
                                                "of text",
                                                kMaxWorkbookText >> 20));
    }

    int skip_ = 0;
    bool inCell_ = false;
    int inParagraph_ = 0;
    int paragraphs_ = 0;
    bool typed_ = false;
    base::Json value_;
    std::string text_;
    std::size_t cellRepeat_ = 1, rowRepeat_ = 1;
    // Empty cells and rows met since the last non-empty one, not yet present in row_ or in the
    // sheet.
    std::size_t pendingCells_ = 0, pendingRows_ = 0;
    std::size_t cells_ = 0;
    std::size_t textBytes_ = 0;
    std::vector<base::Json> row_;
};

} // namespace

std::vector<OdsSheet> readOds(std::string_view data)
{
    if (!base::isZipArchive(data))
        throw base::ValueError("not an ods workbook: no zip archive");
    base::ZipReader zip = base::ZipReader::fromMemory(data, kMaxWorkbookParts);
    std::string mimetype;
    // The part is optional: without it the archive is judged by content.xml alone.
    if (zip.has("mimetype"))
        zip.stream(
            "mimetype", [&](std::string_view slice) { mimetype += slice; }, 256);
    if (zip.has("mimetype") &&
        base::trim(mimetype) != "application/vnd.oasis.opendocument.spreadsheet")
        throw base::ValueError("not an ods workbook: the archive holds another kind of document");
    if (!zip.has("content.xml"))
        throw base::ValueError("not an ods workbook: it has no content");
    ContentReader reader;
    XmlParser parser(reader);
    zip.stream(
        "content.xml", [&](std::string_view slice) { parser.feed(slice); }, std::size_t(512) << 20);
    // The sheets are used only after this call, which tells the parser that the input has ended.
    parser.finish();
    if (!reader.sawSpreadsheet)
        throw base::ValueError("not an ods workbook: the content holds no spreadsheet");
    // Readers visit every row of every column: a few far cells must not make that endless.
    for (const OdsSheet& sheet : reader.sheets) {
        std::size_t width = 0;
        for (const auto& row : sheet.rows)
            width = std::max(width, row.size());
        // The product is the full rectangle, not the stored cells. One row of 16,384 cells plus a
        // single cell in row 1,048,576 stores little but spans about 17 billion positions.
        if (width * sheet.rows.size() > kMaxOdsCells * 5)
            throw base::ValueError(base::format("ods: sheet \"{}\" spans {} rows of {} columns, "
                                                "more than a job reads",
                                                sheet.name, sheet.rows.size(), width));
    }
    // A member of a local object is not moved on return by itself; without std::move all sheets
    // would be copied.
    return std::move(reader.sheets);
}

} // namespace dravo::data
