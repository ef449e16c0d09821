/*
 * Builds an xls file in memory. `addSheet` and `write` only gather cells and pool their texts in
 * one table shared by the sheets; `save` then lays everything out as records in a `Stream` and
 * wraps it in a compound file. A sheet must be added before cells are written, and cells go to the
 * sheet added last. The globals come first in the stream, so the sheets' offsets there are filled
 * in once each sheet's place is known.
 */
#include "data/xls_writer.h"

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"
#include "data/compound_file.h"
#include "data/text_form.h"

#include <algorithm>
#include <cstring>

namespace dravo::data {

namespace {

// The most data bytes that one record may hold, without its four-byte header; `sharedStrings`
// splits its table by it.
constexpr std::size_t kMaxRecord = 8224;
constexpr std::uint16_t kCellXf = 15; // the first cell format after the fifteen style formats

// Lengths in this file are those of the result, so a character beyond U+FFFF counts as two against
// the limits on sheet names and cell texts.
std::u16string toUtf16(std::string_view utf8)
{
    std::u16string out;
    for (char32_t cp : base::toUtf32(utf8)) {
        if (cp >= 0x10000) {
            // Split into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D give
            // 0xD83D and whose lower ten bits 0x200 give 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

/// The workbook stream as it is built, record by record.
class Stream {
public:
    std::string bytes;

    // The writers of single values append to `out`, a record's data in the making, and only
    // `record` adds to `bytes`. Values go low byte first, as the format wants on every platform:
    // 0x0809 becomes 09 08.
    void u8(std::string& out, unsigned v) { out.push_back(static_cast<char>(v & 0xFF)); }
    void u16(std::string& out, unsigned v)
    {
        u8(out, v);
        u8(out, v >> 8);
    }
    void u32(std::string& out, std::uint32_t v)
    {
        u16(out, v & 0xFFFF);
        u16(out, v >> 16);
    }
    void f64(std::string& out, double v)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u32(out, static_cast<std::uint32_t>(bits));
        u32(out, static_cast<std::uint32_t>(bits >> 32));
    }
    void chars(std::string& out, std::u16string_view text)
    {
        for (char16_t u : text)
            u16(out, u);
    }

    /// Appends a record; returns where its data begins in the stream.
    std::size_t record(std::uint16_t type, std::string_view data)
    {
        std::string header;
        u16(header, type);
        // The size counts the data without the header and has 16 bits, so callers must keep their
        // data within a record's limit.
        u16(header, static_cast<unsigned>(data.size()));
        bytes += header;
        std::size_t at = bytes.size();
        bytes += data;
        return at;
    }
};

// Starts a substream: `kind` is 0x0005 for the globals and 0x0010 for a worksheet, the values that
// `expectBof` in the xls reader asks for.
void bof(Stream& s, unsigned kind)
{
    std::string d;
    s.u16(d, 0x0600);
    s.u16(d, kind);
    s.u16(d, 0x0DBB); // build
    s.u16(d, 0x07CC); // year
    s.u32(d, 0);
    s.u32(d, 0x00000006); // lowest version that may read it: Excel 97
    s.record(0x0809, d);
}

void fonts(Stream& s)
{
    const std::u16string name = u"Arial";
    std::string d;
    // A twip is a twentieth of a point, so this is 10 points.
    s.u16(d, 200);    // height in twips
    s.u16(d, 0);      // attributes
    s.u16(d, 0x7FFF); // automatic colour
    s.u16(d, 400);    // weight
    s.u16(d, 0);      // escapement
    s.u8(d, 0);       // underline
    s.u8(d, 0);       // family
    s.u8(d, 0);       // character set
    s.u8(d, 0);
    // The name's length in characters takes one byte, and the 1 after it says that each character
    // has 16 bits.
    s.u8(d, static_cast<unsigned>(name.size()));
    s.u8(d, 1);
    s.chars(d, name);
    for (int i = 0; i < 4; ++i) // font 4 does not exist in the format; four are the least
        s.record(0x0031, d);
}

void formats(Stream& s)
{
    auto xf = [&](bool style) {
        std::string d;
        s.u16(d, 0);                       // font
        s.u16(d, 0);                       // number format: General
        s.u16(d, style ? 0xFFF5 : 0x0001); // style format, or a cell format of style 0
        s.u8(d, 0x20);                     // aligned at the bottom
        s.u8(d, 0);
        s.u8(d, 0);
        s.u8(d, style ? 0xF4 : 0x00);
        s.u32(d, 0);
        s.u32(d, 0);
        s.u16(d, 0x20C0);
        s.record(0x00E0, d);
    };
    // Formats are numbered by their order in the stream: these take 0 to 14, so the cell format
    // after them is 15, which `kCellXf` names. Another format added before it would shift that
    // number.
    for (int i = 0; i < 15; ++i)
        xf(true);
    xf(false);
    std::string style;
    s.u16(style, 0x8000); // the built-in style Normal, on format 0
    s.u8(style, 0);
    s.u8(style, 0xFF);
    s.record(0x0293, style);
}

void window1(Stream& s)
{
    std::string d;
    for (unsigned v :
         {0x0000u, 0x0000u, 0x25BCu, 0x1572u, 0x0038u, 0x0000u, 0x0000u, 0x0001u, 0x0258u})
        s.u16(d, v);
    s.record(0x003D, d);
}

/// The shared strings, split over CONTINUE records where they do not fit one, and the index
/// of every eighth string that readers use to find them quickly.
void sharedStrings(Stream& s, const std::vector<std::u16string>& strings, std::size_t total)
{
    // Grows with the table so that the index has at most 128 entries and fits one record: 1,000
    // strings are indexed every 8, and 10,000 every 79, which makes 127 entries.
    const std::size_t perBucket = std::max<std::size_t>(8, (strings.size() + 127) / 128);
    std::vector<std::pair<std::size_t, std::size_t>> buckets; // (stream offset, offset in record)
    std::string record;
    std::uint16_t type = 0x00FC;
    // The first record written is the SST itself; what follows goes into CONTINUE records.
    auto flush = [&] {
        s.record(type, record);
        record.clear();
        type = 0x003C;
    };
    // The stream offset of the next byte of `record`; the 4 stands for the header, which is not in
    // the stream until `flush` writes it.
    auto here = [&] { return s.bytes.size() + 4 + record.size(); };
    // The uses of strings in cells come first, then the number of distinct strings.
    s.u32(record, static_cast<std::uint32_t>(total));
    s.u32(record, static_cast<std::uint32_t>(strings.size()));
    for (std::size_t i = 0; i < strings.size(); ++i) {
        // The header takes three bytes and a character two. A record begun here starts with a
        // whole string, so it gets no flag byte of its own.
        if (kMaxRecord - record.size() < 5) // the header and one character stay together
            flush();
        // Noted after the flush above, so that the entry points into the record where the string
        // really starts.
        if (i % perBucket == 0)
            buckets.emplace_back(here(), 4 + record.size());
        std::u16string_view text = strings[i];
        s.u16(record, static_cast<unsigned>(text.size()));
        s.u8(record, 1); // 16 bits a character
        while (!text.empty()) {
            // Counted in whole characters, so a single byte left over stays unused. A CONTINUE
            // record that goes on with a text has 8,223 bytes after its flag, room for 4,111
            // characters.
            std::size_t room = (kMaxRecord - record.size()) / 2;
            if (room == 0) {
                flush();
                s.u8(record, 1); // the characters go on, 16 bits each
                continue;
            }
            std::size_t n = std::min(room, text.size());
            s.chars(record, text.substr(0, n));
            text.remove_prefix(n);
        }
    }
    // Writes the last piece, and for a workbook without texts the SST with its two zero counts.
    flush();
    std::string ext;
    s.u16(ext, static_cast<unsigned>(perBucket));
    for (auto [offset, inRecord] : buckets) {
        s.u32(ext, static_cast<std::uint32_t>(offset));
        s.u16(ext, static_cast<unsigned>(inRecord));
        s.u16(ext, 0);
    }
    s.record(0x00FF, ext);
}

// `taken` holds the names already in the workbook. Emptiness is refused first because `front` and
// `back` need a character.
void checkSheetName(const std::u16string& name, const std::vector<std::u16string>& taken)
{
    if (name.empty() || name.size() > 31)
        throw base::ValueError("a sheet name has from 1 to 31 characters");
    if (name.find_first_of(u":\\/?*[]") != std::u16string::npos)
        throw base::ValueError("a sheet name holds none of : \\ / ? * [ ]");
    if (name.front() == u'\'' || name.back() == u'\'')
        throw base::ValueError("a sheet name neither starts nor ends with an apostrophe");
    // Names that differ only in the case of A to Z clash, as "Sheet1" and "SHEET1" do.
    auto folded = [](std::u16string s) {
        for (char16_t& c : s)
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c - u'A' + u'a');
        return s;
    };
    for (const std::u16string& other : taken)
        if (folded(other) == folded(name))
            throw base::ValueError("two sheets cannot have the same name");
}

// Row, column and format begin the record of each kind. For a text, `v.text` is its index in the
// shared table, not the characters.
template <class Value>
void writeCell(Stream& s, std::size_t row, std::size_t column, const Value& v)
{
    std::string d;
    s.u16(d, static_cast<unsigned>(row));
    s.u16(d, static_cast<unsigned>(column));
    s.u16(d, kCellXf);
    switch (v.kind) {
    case Value::Kind::Text:
        s.u32(d, static_cast<std::uint32_t>(v.text));
        s.record(0x00FD, d);
        break;
    case Value::Kind::Number:
        s.f64(d, v.number);
        s.record(0x0203, d);
        break;
    case Value::Kind::Boolean:
        s.u8(d, v.flag ? 1 : 0);
        // Zero marks the byte before it as a boolean; the reader takes any other value here as an
        // error.
        s.u8(d, 0);
        s.record(0x0205, d);
        break;
    }
}

/// Rows go in blocks of 32: the ROW records of a block, then its cells, as the format lays
/// them out.
template <class Cells>
void writeCells(Stream& s, const Cells& cells)
{
    // Groups the cells by row, keeping iterators instead of copies. `cells` must be sorted by row
    // and then column: a row that came back later would get a second group, and `front` and `back`
    // are taken as its first and last columns.
    std::vector<std::vector<typename Cells::const_iterator>> rows;
    // No row has this number, so the first cell opens a group.
    std::size_t current = std::size_t(-1);
    for (auto it = cells.begin(); it != cells.end(); ++it) {
        if (it->first.first != current) {
            rows.emplace_back();
            current = it->first.first;
        }
        rows.back().push_back(it);
    }
    // Blocks count the rows that hold cells, not row numbers: 70 such rows make blocks of 32, 32
    // and 6, however far apart they lie.
    for (std::size_t block = 0; block < rows.size(); block += 32) {
        const std::size_t end = std::min(rows.size(), block + 32);
        for (std::size_t i = block; i < end; ++i) {
            std::string r;
            s.u16(r, static_cast<unsigned>(rows[i].front()->first.first));
            s.u16(r, static_cast<unsigned>(rows[i].front()->first.second));
            // One past the last column, while the field before it is the first column itself.
            s.u16(r, static_cast<unsigned>(rows[i].back()->first.second + 1));
            s.u16(r, 0x00FF); // default height
            s.u16(r, 0);
            s.u16(r, 0);
            s.u16(r, 0x0100);
            s.u16(r, 0x000F);
            s.record(0x0208, r);
        }
        for (std::size_t i = block; i < end; ++i)
            for (auto it : rows[i])
                writeCell(s, it->first.first, it->first.second, it->second);
    }
}

} // namespace

void XlsWriter::addSheet(std::string_view name)
{
    std::u16string wide = toUtf16(name);
    std::vector<std::u16string> taken;
    for (const Sheet& s : sheets_)
        taken.push_back(s.name);
    // Checked before the sheet is added, so a refused name leaves the writer as it was.
    checkSheetName(wide, taken);
    sheets_.push_back({std::move(wide), {}});
}

// Returns the text's index in `strings_`, adding it when it is new. `try_emplace` copies the text
// into its key, so it can still be moved into `strings_`, and the size taken beforehand is the
// place it gets there.
std::size_t XlsWriter::shared(std::u16string text)
{
    auto [it, added] = stringIndex_.try_emplace(text, strings_.size());
    if (added)
        strings_.push_back(std::move(text));
    return it->second;
}

void XlsWriter::write(std::size_t row, std::size_t column, const base::Json& value)
{
    if (sheets_.empty())
        throw base::ValueError("a cell is written before any sheet was added");
    if (row >= kMaxRows || column >= kMaxColumns)
        throw base::RangeError(base::format("an xls sheet holds {} rows of {} columns at most",
                                            kMaxRows, kMaxColumns));
    auto& cells = sheets_.back().cells;
    Value v{};
    switch (value.kind()) {
    case base::Json::Kind::Null:
        // Null empties the cell, also one written before.
        cells.erase({row, column});
        return;
    case base::Json::Kind::Boolean:
        v.kind = Value::Kind::Boolean;
        v.flag = value.asBool();
        break;
    case base::Json::Kind::Integer:
    case base::Json::Kind::Real:
        v.kind = Value::Kind::Number;
        // Integers are stored as doubles too, which hold whole numbers exactly up to 2^53.
        v.number = value.asReal();
        break;
    default: {
        std::u16string text = toUtf16(textForm(value));
        // Checked before `shared`, so that a refused text does not enter the table.
        if (text.size() > kMaxText)
            throw base::ValueError(
                base::format("an xls cell holds {} characters at most", kMaxText));
        v.kind = Value::Kind::Text;
        v.text = shared(std::move(text));
    }
    }
    cells[{row, column}] = v;
}

std::string XlsWriter::save() const
{
    if (sheets_.empty())
        throw base::ValueError("a workbook needs a sheet");
    Stream s;
    bof(s, 0x0005);
    std::string codepage;
    s.u16(codepage, 1200); // texts are UTF-16
    s.record(0x0042, codepage);
    window1(s);
    std::string datemode;
    // 0 is the 1900 date system; the reader takes only 1 as that of 1904.
    s.u16(datemode, 0);
    s.record(0x0022, datemode);
    fonts(s);
    formats(s);
    std::vector<std::size_t> sheetOffsets;
    for (const Sheet& sheet : sheets_) {
        std::string d;
        s.u32(d, 0); // where the sheet begins, filled in below
        s.u8(d, 0);  // visible
        s.u8(d, 0);  // worksheet
        s.u8(d, static_cast<unsigned>(sheet.name.size()));
        s.u8(d, 1);
        s.chars(d, sheet.name);
        // `record` returns where the data begins, which is also where the four bytes of the
        // sheet's offset lie.
        sheetOffsets.push_back(s.record(0x0085, d));
    }
    // Counted from the cells as they now stand, so texts since overwritten or erased do not count;
    // a text in three cells counts three times.
    std::size_t total = 0;
    for (const Sheet& sheet : sheets_)
        for (const auto& [at, v] : sheet.cells)
            total += v.kind == Value::Kind::Text;
    sharedStrings(s, strings_, total);
    s.record(0x000A, {});

    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        // Taken just before the sheet's BOF is written, since the offset must point at that
        // record. It replaces the four zero bytes low byte first: 0x1234 becomes 34 12 00 00.
        auto start = static_cast<std::uint32_t>(s.bytes.size());
        for (int b = 0; b < 4; ++b)
            s.bytes[sheetOffsets[i] + static_cast<std::size_t>(b)] =
                static_cast<char>(start >> (8 * b));
        const Sheet& sheet = sheets_[i];
        bof(s, 0x0010);
        // One past the last row and column used; both stay 0 for an empty sheet.
        std::size_t rows = 0, columns = 0;
        for (const auto& [at, v] : sheet.cells) {
            rows = std::max(rows, at.first + 1);
            columns = std::max(columns, at.second + 1);
        }
        std::string dim;
        s.u32(dim, 0);
        s.u32(dim, static_cast<std::uint32_t>(rows));
        s.u16(dim, 0);
        s.u16(dim, static_cast<unsigned>(columns));
        s.u16(dim, 0);
        s.record(0x0200, dim);
        std::string window;
        s.u16(window, i == 0 ? 0x06B6 : 0x00B6); // grid lines, headers; the first one selected
        for (unsigned v : {0u, 0u, 0x40u, 0u, 0u, 0u, 0u, 0u})
            s.u16(window, v);
        s.record(0x023E, window);
        writeCells(s, sheet.cells);
        s.record(0x000A, {});
    }
    // The stream's name is the one `readXls` looks for.
    return writeCompoundFile("Workbook", s.bytes);
}

} // namespace dravo::data
