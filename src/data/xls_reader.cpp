/*
 * Turns the bytes of an xls file into a workbook. `readXls` takes the workbook stream out of the
 * compound file, and `readGlobals` gathers what the sheets share: texts, which cell formats show
 * dates, and where each worksheet begins. `readSheet` then walks each worksheet and sets its cells
 * through a `SheetBuilder`, with one `WalkBudget` over all the walks. The globals must be complete
 * first, since cells name their shared text and their format only by index.
 */
#include "data/xls_reader.h"

#include "base/error.h"
#include "base/format.h"
#include "data/biff_records.h"
#include "data/compound_file.h"

#include <cstring>
#include <map>
#include <optional>

namespace dravo::data {

namespace {

enum RecordType : std::uint16_t {
    kFormula = 0x0006,
    kEof = 0x000A,
    kDateMode = 0x0022,
    kFilePass = 0x002F,
    kContinue = 0x003C,
    kBoundSheet = 0x0085,
    kMulRk = 0x00BD,
    kRString = 0x00D6,
    kXf = 0x00E0,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kString = 0x0207,
    kRk = 0x027E,
    kFormat = 0x041E,
    kBof = 0x0809,
};

struct SheetEntry {
    std::string name;
    std::uint32_t offset;
};

// Cells refer to `strings` and `dateXf` by position, so neither may be reordered or lose an entry.
// Offsets of `sheets` count from the start of the stream.
struct Globals {
    bool date1904 = false;
    std::vector<std::string> strings;
    std::vector<bool> dateXf;
    std::vector<SheetEntry> sheets;
};

// Unpacks a number held in 32 bits: bit 0 asks for a division by 100, bit 1 says that the upper 30
// bits are a signed integer. 0xC0E7 has both set: 49383 >> 2 is 12345, and the result is 123.45.
double rkValue(std::uint32_t rk)
{
    double v;
    if (rk & 2) {
        v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        // Without bit 1 the upper 30 bits are the top of a double whose other bits are zero:
        // 0x3FF00000 gives 1.0.
        std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 1) ? v / 100 : v;
}

/// The record and the CONTINUE records after it, as one reader.
BiffReader continued(BiffRecords& records, const BiffRecords::Record& first)
{
    std::vector<std::string_view> segments{first.data};
    BiffRecords::Record next;
    // The type is peeked at so that the record after the last CONTINUE stays unread for the
    // caller's loop. The pieces are not joined, because a text cut at a boundary goes on with a
    // flag byte of its own.
    while (records.peekType() == kContinue && records.next(next))
        segments.push_back(next.data);
    return BiffReader(std::move(segments));
}

// Consumes the first record of a substream; `kind` is 0x0005 for the globals and 0x0010 for a
// worksheet.
void expectBof(BiffRecords& records, std::uint16_t kind, std::string_view what)
{
    BiffRecords::Record bof;
    if (!records.next(bof) || bof.type != kBof || bof.data.size() < 4)
        throw base::ValueError(base::format("xls: the {} does not start with a BOF", what));
    BiffReader r(bof.data);
    std::uint16_t version = r.u16();
    std::uint16_t type = r.u16();
    if (version != 0x0600)
        throw base::ValueError("xls: only workbooks of Excel 97 and later are read");
    if (type != kind)
        throw base::ValueError(base::format("xls: the {} has the wrong kind", what));
}

Globals readGlobals(std::string_view stream)
{
    BiffRecords records(stream);
    expectBof(records, 0x0005, "workbook");
    Globals g;
    std::map<std::uint16_t, bool> formats;
    std::vector<std::uint16_t> xfFormats;
    BiffRecords::Record rec;
    while (records.next(rec) && rec.type != kEof) {
        switch (rec.type) {
        case kFilePass:
            throw base::ValueError("xls: the workbook is encrypted");
        case kDateMode:
            g.date1904 = BiffReader(rec.data).u16() == 1;
            break;
        case kFormat: {
            BiffReader r(rec.data);
            std::uint16_t index = r.u16();
            formats[index] = isDateFormat(r.string());
            break;
        }
        case kXf:
            // Style formats are added too, because cells count them when they name a format by
            // number. The two bytes skipped are the font.
            xfFormats.push_back([&] {
                BiffReader r(rec.data);
                r.skip(2);
                return r.u16();
            }());
            break;
        case kBoundSheet: {
            BiffReader r(rec.data);
            std::uint32_t offset = r.u32();
            r.skip(1); // visibility: hidden sheets are read too
            std::uint8_t type = r.u8();
            std::string name = r.string(true);
            // Only type 0 is a worksheet; charts and macro sheets are left out.
            if (type == 0)
                g.sheets.push_back({std::move(name), offset});
            break;
        }
        case kSst: {
            BiffReader r = continued(records, rec);
            r.skip(4);
            std::uint32_t unique = r.u32();
            // Each string takes at least three bytes: never trust the count further.
            g.strings.reserve(std::min<std::size_t>(unique, stream.size() / 3));
            // Data that ends early leaves the table shorter, and `sharedString` refuses a cell
            // that names a missing entry.
            for (std::uint32_t i = 0; i < unique && !r.atEnd(); ++i)
                g.strings.push_back(r.string());
            break;
        }
        default:
            break;
        }
    }
    // Matched only after the loop, so the order of FORMAT and XF records does not matter. A format
    // with a record is judged by its text, one without by its number.
    for (std::uint16_t f : xfFormats) {
        auto it = formats.find(f);
        g.dateXf.push_back(it != formats.end() ? it->second : isDateFormat(f));
    }
    return g;
}

// Keeps references only, so the sheet and the globals must outlive it.
class SheetBuilder {
public:
    SheetBuilder(Sheet& sheet, const Globals& g) : sheet_(sheet), g_(g) {}

    void number(std::uint16_t row, std::uint16_t col, std::uint16_t xf, double v)
    {
        Cell cell;
        // A format number beyond the table gives a plain number, not an error.
        cell.kind = xf < g_.dateXf.size() && g_.dateXf[xf] ? Cell::Kind::Date : Cell::Kind::Number;
        cell.number = v;
        sheet_.set(row, col, std::move(cell));
    }

    void text(std::uint16_t row, std::uint16_t col, std::string text)
    {
        Cell cell;
        cell.kind = Cell::Kind::Text;
        cell.text = std::move(text);
        sheet_.set(row, col, std::move(cell));
    }

    void boolOrError(std::uint16_t row, std::uint16_t col, bool error, std::uint8_t value)
    {
        Cell cell;
        cell.kind = error ? Cell::Kind::Error : Cell::Kind::Boolean;
        // For an error this keeps only whether its code is non-zero, not which error it was.
        cell.flag = value != 0;
        sheet_.set(row, col, std::move(cell));
    }

    const std::string& sharedString(std::uint32_t index) const
    {
        if (index >= g_.strings.size())
            throw base::ValueError("xls: a shared string index beyond the table");
        return g_.strings[index];
    }

private:
    Sheet& sheet_;
    const Globals& g_;
};

// Takes the cached result and leaves the formula unread. The eight bytes are a double unless the
// last two are both 0xFF, a pattern that would be a NaN; then the first byte tells the kind and
// the third holds the boolean or error code.
void readFormula(BiffReader& r, SheetBuilder& out, std::optional<std::pair<int, int>>& pending)
{
    std::uint16_t row = r.u16(), col = r.u16(), xf = r.u16();
    std::uint8_t result[8];
    for (auto& b : result)
        b = r.u8();
    if (result[6] != 0xFF || result[7] != 0xFF) {
        double v;
        std::memcpy(&v, result, sizeof v);
        out.number(row, col, xf, v);
        return;
    }
    switch (result[0]) {
    case 0: // the text follows in a STRING record
        // Only the place is kept: `readSheet` sets the cell once the STRING record comes.
        pending = std::pair<int, int>(row, col);
        break;
    case 1:
        out.boolOrError(row, col, false, result[2]);
        break;
    case 2:
        out.boolOrError(row, col, true, result[2]);
        break;
    default: // an empty text
        out.text(row, col, "");
        break;
    }
}

/// What the sheets of one workbook may walk of its stream together: their substreams lie apart,
/// so a sound file walks less than the stream, while sheets that all name one substream walk it
/// again each.
class WalkBudget {
public:
    // With a stream of 1,000 bytes, three sheets that name the same 800 bytes would walk 2,400, so
    // the third is stopped on its way past 2,000.
    explicit WalkBudget(std::size_t streamBytes) : left_(2 * streamBytes) {}

    void spend(std::size_t bytes)
    {
        // Compared before subtracting, since `left_` is unsigned and would wrap round to a huge
        // budget.
        if (bytes > left_)
            throw base::ValueError("xls: the sheets name one substream many times");
        left_ -= bytes;
    }

private:
    std::size_t left_;
};

// Walks the records from the sheet's offset to the EOF that matches its own BOF. The globals may
// simply run out, but a sheet without that EOF is refused.
void readSheet(std::string_view stream, const Globals& g, const SheetEntry& entry, Sheet& sheet,
               WalkBudget& walk)
{
    BiffRecords records(stream, entry.offset);
    expectBof(records, 0x0010, "sheet \"" + entry.name + "\"");
    SheetBuilder out(sheet, g);
    std::optional<std::pair<int, int>> pendingString;
    int nested = 0; // charts embedded in the sheet are substreams of their own
    BiffRecords::Record rec;
    for (;;) {
        if (!records.next(rec))
            throw base::ValueError("xls: sheet \"" + entry.name + "\" has no end");
        // Charged before the type is looked at, so skipped records and those of embedded charts
        // count too; 4 is the record's header.
        walk.spend(4 + rec.data.size());
        if (rec.type == kBof) {
            ++nested;
            continue;
        }
        if (rec.type == kEof) {
            // `expectBof` took the sheet's own BOF, so an EOF at depth 0 ends the sheet, while one
            // at depth 1 ends a chart and brings the depth back to 0.
            if (nested-- == 0)
                return;
            continue;
        }
        if (nested > 0)
            continue;
        switch (rec.type) {
        case kLabelSst: {
            BiffReader r(rec.data);
            std::uint16_t row = r.u16(), col = r.u16();
            r.skip(2);
            out.text(row, col, out.sharedString(r.u32()));
            break;
        }
        case kLabel:
        case kRString: {
            BiffReader r(rec.data);
            std::uint16_t row = r.u16(), col = r.u16();
            r.skip(2);
            out.text(row, col, r.string());
            break;
        }
        case kNumber: {
            BiffReader r(rec.data);
            std::uint16_t row = r.u16(), col = r.u16(), xf = r.u16();
            out.number(row, col, xf, r.f64());
            break;
        }
        case kRk: {
            BiffReader r(rec.data);
            std::uint16_t row = r.u16(), col = r.u16(), xf = r.u16();
            out.number(row, col, xf, rkValue(r.u32()));
            break;
        }
        case kMulRk: {
            // Row, first column and last column take six bytes, and each cell six more: 18 bytes
            // hold two cells. A size below 6 is refused first because the unsigned subtraction
            // would wrap.
            if (rec.data.size() < 6 || (rec.data.size() - 6) % 6 != 0)
                throw base::ValueError("xls: a MULRK record of a wrong length");
            BiffReader r(rec.data);
            std::uint16_t row = r.u16(), col = r.u16();
            for (std::size_t n = (rec.data.size() - 6) / 6; n > 0; --n, ++col) {
                std::uint16_t xf = r.u16();
                out.number(row, col, xf, rkValue(r.u32()));
            }
            break;
        }
        case kBoolErr: {
            BiffReader r(rec.data);
            std::uint16_t row = r.u16(), col = r.u16();
            r.skip(2);
            // Read in a statement of its own: the error flag comes after it in the record, and C++
            // does not fix the order in which arguments are evaluated.
            std::uint8_t value = r.u8();
            out.boolOrError(row, col, r.u8() != 0, value);
            break;
        }
        case kFormula: {
            BiffReader r(rec.data);
            readFormula(r, out, pendingString);
            break;
        }
        case kString: {
            BiffReader r = continued(records, rec);
            if (pendingString)
                out.text(static_cast<std::uint16_t>(pendingString->first),
                         static_cast<std::uint16_t>(pendingString->second), r.string());
            // Cleared so that a further STRING record cannot overwrite the cell; a text that no
            // formula waits for is dropped.
            pendingString.reset();
            break;
        }
        default:
            break;
        }
    }
}

} // namespace

Workbook readXls(std::string_view data, std::size_t heldBound)
{
    std::string stream;
    try {
        stream = readCompoundStream(data, "Workbook");
    } catch (const base::KeyError&) {
        // Older Excel files keep their stream under the name "Book"; it is looked for only to
        // choose the clearer message.
        bool older = false;
        try {
            older = !readCompoundStream(data, "Book").empty();
        } catch (const base::KeyError&) {
        }
        throw base::ValueError(older ? "xls: only workbooks of Excel 97 and later are read"
                                     : "not an xls workbook: the file holds no workbook stream");
    }
    Globals g = readGlobals(stream);
    Workbook book;
    book.date1904 = g.date1904;
    // Shared by all the sheets, so that walks of the same bytes add up.
    WalkBudget walk(stream.size());
    for (const SheetEntry& entry : g.sheets) {
        Sheet& sheet = book.addSheet(entry.name, heldBound);
        readSheet(stream, g, entry, sheet, walk);
        book.checkSize();
    }
    return book;
}

} // namespace dravo::data
