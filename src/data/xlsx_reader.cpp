/*
 * Turns the bytes of an xlsx archive into sheets of typed cells. A part is streamed out of the zip
 * into an XML parser, which reports to a handler made for that kind of part, and one unpack budget
 * is charged for all of them. The root relationships lead to the workbook part, whose sheet list
 * and own relationships lead to the rest. Shared strings and styles are read before the first
 * sheet, because cells refer to both by index and are resolved as soon as they end.
 */
#include "data/xlsx_reader.h"

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"
#include "base/zip_reader.h"
#include "data/xml_parser.h"

#include <charconv>
#include <map>
#include <optional>

namespace dravo::data {

namespace {

/// The name without its namespace prefix: writers differ in the prefixes they use.
std::string_view localName(std::string_view name)
{
    // "x:sheet" gives "sheet". The prefix is dropped without being looked up, so any prefix is
    // accepted.
    std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Compares the name as written, prefix included. The view returned points into the parser's memory
// and ends with the callback, so whatever is kept must be copied.
std::optional<std::string_view> attribute(const XmlAttributes& attrs, std::string_view name)
{
    // size() counts the pairs anew at each call, so it is taken once.
    for (std::size_t i = 0, n = attrs.size(); i < n; ++i)
        if (attrs.name(i) == name)
            return attrs.value(i);
    return std::nullopt;
}

/// A relationship id is the only prefixed attribute named "id" (r:id, or another prefix).
std::optional<std::string_view> relationshipId(const XmlAttributes& attrs)
{
    // Leaving out the bare "id" makes the prefix a condition: "r:id" matches, "id" and "sheetId"
    // do not.
    for (std::size_t i = 0, n = attrs.size(); i < n; ++i)
        if (attrs.name(i) != "id" && localName(attrs.name(i)) == "id")
            return attrs.value(i);
    return std::nullopt;
}

// The whole text must be one decimal number that fits a long: "", "12 " and "+5" throw. A minus
// sign is accepted, so callers must deal with negative results themselves.
long number(std::string_view text, std::string_view what)
{
    long v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        throw base::ValueError(base::format("xlsx: {} \"{}\" is not a number", what, text));
    return v;
}

/// Undoes the _xHHHH_ escapes with which xlsx writes characters that XML cannot hold.
std::string unescape(std::string text)
{
    // Most texts hold no escape and are handed back without a second buffer.
    if (text.find("_x") == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The closing underscore is at i + 6, so that index must exist before it is read.
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_') {
            unsigned v = 0;
            auto r = std::from_chars(text.data() + i + 2, text.data() + i + 6, v, 16);
            // All four characters must be hex digits; otherwise the underscore is copied as
            // ordinary text.
            if (r.ec == std::errc() && r.ptr == text.data() + i + 6) {
                // Surrogates have no UTF-8 form of their own; such an escape is removed and
                // nothing is written for it.
                if (v < 0xD800 || v > 0xDFFF)
                    base::appendUtf8(out, v);
                // Six here and one from the loop step over the seven characters. The result is not
                // scanned again: "_x005F_x000D_" gives "_" and then plain "x000D_", so the text
                // reads "_x000D_".
                i += 6;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

/// Parts are outside input too: none may unpack beyond this.
constexpr std::size_t kMaxPart = std::size_t(512) << 20;
/// More parts than any workbook has: its directory is refused before it is read.
constexpr std::uint64_t kMaxWorkbookParts = 100000;

/// What the parts of one workbook may unpack to together, however often they are read: sheets
/// may name one part many times, and a part of blanks unpacks from a thousandth of its bytes,
/// so a file of some hundred KB could have a reader parse for hours.
constexpr std::size_t kMaxUnpacked = 2 * kMaxPart;

/// The bytes that the parts of one workbook may still unpack to.
class UnpackBudget {
public:
    std::size_t left = kMaxUnpacked;

    // The test comes before the subtraction, because the unsigned remainder would wrap to a huge
    // allowance. Spending exactly what is left is still allowed.
    void spend(std::size_t bytes)
    {
        if (bytes > left)
            throw base::ValueError("xlsx: the workbook's parts unpack to more than " +
                                   std::to_string(kMaxUnpacked) + " bytes together");
        left -= bytes;
    }
};

// Streams one part through a parser of its own. A slice is charged before it is parsed, so the
// slice that breaks the budget never reaches the handler.
void parseMember(const base::ZipReader& zip, const std::string& name, ContentHandler& handler,
                 UnpackBudget& budget)
{
    XmlParser parser(handler);
    zip.stream(
        name,
        [&](std::string_view slice) {
            budget.spend(slice.size());
            parser.feed(slice);
        },
        kMaxPart);
    // Without this call a part that stops in the middle of an element would pass as complete.
    parser.finish();
}

/// Joins a relationship target to the folder of the part that names it.
std::string resolveTarget(std::string_view folder, std::string_view target)
{
    // A leading slash means the root of the archive, whose member names carry no such slash.
    if (target.starts_with('/'))
        return std::string(target.substr(1));
    // Folder "xl" and target "worksheets/sheet1.xml" give "xl/worksheets/sheet1.xml"; "../a.xml"
    // from the same folder gives "a.xml".
    std::vector<std::string> parts = base::split(folder, '/');
    if (!parts.empty() && parts.back().empty())
        parts.pop_back();
    for (const std::string& part : base::split(target, '/')) {
        if (part == "..") {
            // A ".." above the root is ignored, so the result is still a name counted from the
            // root.
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    return base::join(parts, "/");
}

// Holds copies, since the attribute views do not outlive the callback that delivers them.
struct Relationship {
    std::string type;
    std::string target;
};

// Gathers a relationships part by id. Entries without an id or a target are skipped, and a
// repeated id replaces the earlier entry.
class RelationshipsReader : public ContentHandler {
public:
    std::map<std::string, Relationship, std::less<>> byId;

    void startElement(std::string_view name, const XmlAttributes& attrs) override
    {
        if (localName(name) != "Relationship")
            return;
        auto id = attribute(attrs, "Id");
        auto target = attribute(attrs, "Target");
        if (id && target)
            byId[std::string(*id)] = {std::string(attribute(attrs, "Type").value_or("")),
                                      std::string(*target)};
    }
    void characters(std::string_view) override {}
    void endElement(std::string_view) override {}

    // Compares only the end of the type, a URI whose beginning differs between the variants of the
    // format. Of several matches the first in text order of the ids wins, so "rId10" comes before
    // "rId2".
    std::optional<std::string> targetOfType(std::string_view suffix) const
    {
        for (const auto& [id, rel] : byId)
            if (rel.type.ends_with(suffix))
                return rel.target;
        return std::nullopt;
    }
};

// Keeps the sheet list in document order. A part that is well-formed XML but has no workbook
// element leaves seenWorkbook false, and readXlsx then refuses the file.
class WorkbookPartReader : public ContentHandler {
public:
    struct Entry {
        std::string name;
        std::string relationship;
    };
    std::vector<Entry> sheets;
    bool date1904 = false;
    bool seenWorkbook = false;

    void startElement(std::string_view name, const XmlAttributes& attrs) override
    {
        std::string_view local = localName(name);
        if (local == "workbook") {
            seenWorkbook = true;
        } else if (local == "workbookPr") {
            auto v = attribute(attrs, "date1904");
            // A missing attribute, or any value but these two, means the 1900 date system.
            date1904 = v && (*v == "1" || *v == "true");
        } else if (local == "sheet") {
            auto sheetName = attribute(attrs, "name");
            auto id = relationshipId(attrs);
            if (!sheetName || !id)
                throw base::ValueError("xlsx: a sheet without name or relationship");
            sheets.push_back({std::string(*sheetName), std::string(*id)});
        }
    }
    void characters(std::string_view) override {}
    void endElement(std::string_view) override {}
};

/// Collects the text of <t> elements inside each <si> (plain and rich strings), leaving out
/// phonetic runs.
class SharedStringsReader : public ContentHandler {
public:
    // Cells refer to a string by its position here, so an empty <si> must take a place too.
    std::vector<std::string> strings;

    void startElement(std::string_view name, const XmlAttributes&) override
    {
        std::string_view local = localName(name);
        if (local == "si")
            current_.clear();
        else if (local == "t")
            inText_ = true;
        else if (local == "rPh")
            ++phonetic_;
    }
    void characters(std::string_view content) override
    {
        // The runs of a rich string follow one another in the same buffer: <t>ab</t> and <t>c</t>
        // in one <si> give "abc".
        if (inText_ && phonetic_ == 0)
            current_ += content;
    }
    // Escapes are undone only when the <si> ends, because the parser may deliver "_x000D_" in
    // several pieces.
    void endElement(std::string_view name) override
    {
        std::string_view local = localName(name);
        if (local == "t")
            inText_ = false;
        else if (local == "rPh")
            --phonetic_;
        else if (local == "si")
            strings.push_back(unescape(std::move(current_)));
    }

private:
    std::string current_;
    bool inText_ = false;
    int phonetic_ = 0;
};

/// Which cell formats show dates: the number format of every entry of cellXfs.
class StylesReader : public ContentHandler {
public:
    // Indexed by the style number of a cell, in the order of the <xf> entries.
    std::vector<bool> dateStyles;

    void startElement(std::string_view name, const XmlAttributes& attrs) override
    {
        std::string_view local = localName(name);
        // Custom formats are noted as they pass, so a numFmt counts only for the <xf> entries that
        // come after it.
        if (local == "numFmt") {
            auto id = attribute(attrs, "numFmtId");
            auto code = attribute(attrs, "formatCode");
            if (id && code)
                custom_[number(*id, "number format")] = isDateFormat(*code);
        } else if (local == "cellXfs") {
            // <xf> also occurs in cellStyleXfs. Counting those would shift the indexes that cells
            // use.
            inCellXfs_ = true;
        } else if (local == "xf" && inCellXfs_) {
            long id = number(attribute(attrs, "numFmtId").value_or("0"), "number format");
            // A format defined in the file takes precedence over the built-in meaning of the same
            // id.
            auto it = custom_.find(id);
            dateStyles.push_back(it != custom_.end() ? it->second
                                                     : isDateFormat(static_cast<int>(id)));
        }
    }
    void characters(std::string_view) override {}
    void endElement(std::string_view name) override
    {
        if (localName(name) == "cellXfs")
            inCellXfs_ = false;
    }

private:
    std::map<long, bool> custom_;
    bool inCellXfs_ = false;
};

/// "BC12" to row 11, column 54 (from 0).
bool parseReference(std::string_view ref, std::size_t& row, std::size_t& column)
{
    std::size_t i = 0, col = 0;
    // Letters count in base 26 with A as 1: "BC" is 2 * 26 + 3 = 55, so column 54. Stopping after
    // four letters keeps the sum small; a fifth fails as a digit below.
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && i < 4)
        col = col * 26 + static_cast<std::size_t>(ref[i++] - 'A' + 1);
    std::size_t r = 0;
    auto res = std::from_chars(ref.data() + i, ref.data() + ref.size(), r);
    // Row 0 is refused because r - 1 would wrap. The outputs are set only on success.
    if (i == 0 || res.ec != std::errc() || res.ptr != ref.data() + ref.size() || r == 0)
        return false;
    row = r - 1;
    column = col - 1;
    return true;
}

// Builds the cells of one sheet. It keeps the position of the last cell, so that rows and cells
// without a reference follow on from it. The sheet and both tables are held by reference and must
// outlive the reader.
class SheetReader : public ContentHandler {
public:
    SheetReader(Sheet& sheet, const std::vector<std::string>& strings,
                const std::vector<bool>& dateStyles)
        : sheet_(sheet), strings_(strings), dateStyles_(dateStyles)
    {
    }

    void startElement(std::string_view name, const XmlAttributes& attrs) override
    {
        std::string_view local = localName(name);
        if (local == "row") {
            auto r = attribute(attrs, "r");
            // Without a number the row follows the last one. row_ counts from 0 and n from 1,
            // hence + 2: after row_ 4 comes n = 6, and at the start -1 wraps round to n = 1.
            long n = r ? number(*r, "row") : static_cast<long>(row_ + 2);
            if (n < 1)
                throw base::ValueError(base::format("xlsx: row number {} is not a row", n));
            row_ = static_cast<std::size_t>(n - 1);
            // One before the first column, so that a cell without a reference lands in column 0.
            column_ = std::size_t(-1);
        } else if (local == "c") {
            startCell(attrs);
        } else if (inCell_ && (local == "v" || local == "t")) {
            text_ = true; // <v> holds the value, <is><t> an inline string
        } else if (inCell_ && local == "rPh") {
            ++phonetic_;
        }
    }

    void characters(std::string_view content) override
    {
        if (text_ && phonetic_ == 0)
            value_ += content;
    }

    void endElement(std::string_view name) override
    {
        std::string_view local = localName(name);
        if (local == "v" || local == "t")
            text_ = false;
        else if (local == "rPh")
            --phonetic_;
        else if (local == "c")
            endCell();
    }

private:
    void startCell(const XmlAttributes& attrs)
    {
        inCell_ = true;
        value_.clear();
        type_ = std::string(attribute(attrs, "t").value_or("n"));
        auto style = attribute(attrs, "s");
        // No style means entry 0. A negative number becomes a huge index, which the range test
        // below treats as no date.
        std::size_t s = style ? static_cast<std::size_t>(number(*style, "style")) : 0;
        date_ = s < dateStyles_.size() && dateStyles_[s];
        auto ref = attribute(attrs, "r");
        // The default place is right of the last cell. A reference replaces both values, even the
        // row that the row element gave.
        std::size_t row = row_, column = column_ + 1;
        if (ref && !parseReference(*ref, row, column))
            throw base::ValueError(base::format("xlsx: bad cell reference \"{}\"", *ref));
        if (row == std::size_t(-1))
            row = 0; // a cell outside any numbered row
        // Stored back so that the next cell without a reference continues from here.
        row_ = row;
        column_ = column;
    }

    void endCell()
    {
        inCell_ = false;
        // An empty value in the two text types is an empty text and stays a cell; in the others it
        // leaves no cell.
        if (value_.empty() && type_ != "inlineStr" && type_ != "str")
            return; // formatting only
        Cell cell;
        if (type_ == "s") {
            long i = number(value_, "shared string index");
            // The sign is tested before the cast, which would turn -1 into a huge index.
            if (i < 0 || static_cast<std::size_t>(i) >= strings_.size())
                throw base::ValueError("xlsx: a shared string index beyond the table");
            cell.kind = Cell::Kind::Text;
            // Copied, since many cells may share the string; its escapes were undone when the
            // table was read.
            cell.text = strings_[static_cast<std::size_t>(i)];
        } else if (type_ == "str" || type_ == "inlineStr" || type_ == "d") {
            // Type "d" carries its date as written text, so it stays Text and does not become
            // Kind::Date.
            cell.kind = Cell::Kind::Text;
            cell.text = unescape(std::move(value_));
        } else if (type_ == "b") {
            cell.kind = Cell::Kind::Boolean;
            cell.flag = value_ == "1" || value_ == "true";
        } else if (type_ == "e") {
            cell.kind = Cell::Kind::Error;
            cell.text = std::move(value_);
        } else {
            // Takes "n" and any type not named above.
            auto v = base::parseReal(base::trim(value_));
            if (!v)
                throw base::ValueError(base::format("xlsx: \"{}\" is not a number", value_));
            // A date keeps its serial number unchanged; the book's date1904 tells from which day
            // it counts.
            cell.kind = date_ ? Cell::Kind::Date : Cell::Kind::Number;
            cell.number = *v;
        }
        sheet_.set(row_, column_, std::move(cell));
    }

    Sheet& sheet_;
    const std::vector<std::string>& strings_;
    const std::vector<bool>& dateStyles_;
    // One before the first row and column: adding 1 wraps to 0.
    std::size_t row_ = std::size_t(-1);
    std::size_t column_ = std::size_t(-1);
    bool inCell_ = false;
    bool text_ = false;
    int phonetic_ = 0;
    bool date_ = false;
    std::string type_;
    std::string value_;
};

// "xl/workbook.xml" gives "xl"; a part at the root gives an empty folder.
std::string folderOf(std::string_view part)
{
    std::size_t slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels".
std::string relationshipsOf(std::string_view part)
{
    std::size_t slash = part.rfind('/');
    std::string folder =
        slash == std::string_view::npos ? "" : std::string(part.substr(0, slash + 1));
    std::string file(slash == std::string_view::npos ? part : part.substr(slash + 1));
    return folder + "_rels/" + file + ".rels";
}

} // namespace

Workbook readXlsx(std::string_view data, std::size_t heldBound)
{
    if (!base::isZipArchive(data))
        throw base::ValueError("not an xlsx workbook: no zip archive");
    base::ZipReader zip = base::ZipReader::fromMemory(data, kMaxWorkbookParts);
    UnpackBudget budget;
    // The usual place, kept when the root relationships are missing or name no office document.
    std::string workbookPart = "xl/workbook.xml";
    if (zip.has("_rels/.rels")) {
        RelationshipsReader root;
        parseMember(zip, "_rels/.rels", root, budget);
        if (auto target = root.targetOfType("/officeDocument"))
            workbookPart = resolveTarget("", *target);
    }
    if (!zip.has(workbookPart))
        throw base::ValueError("not an xlsx workbook: it has no workbook part");
    WorkbookPartReader workbookReader;
    parseMember(zip, workbookPart, workbookReader, budget);
    if (!workbookReader.seenWorkbook)
        throw base::ValueError("not an xlsx workbook: the workbook part holds no workbook");

    // Without this part the map stays empty: strings and styles fall back to their usual names,
    // but any listed sheet fails for want of a relationship.
    RelationshipsReader rels;
    if (std::string relsPart = relationshipsOf(workbookPart); zip.has(relsPart))
        parseMember(zip, relsPart, rels, budget);
    const std::string folder = folderOf(workbookPart);

    SharedStringsReader strings;
    std::string stringsPart =
        resolveTarget(folder, rels.targetOfType("/sharedStrings").value_or("sharedStrings.xml"));
    // A workbook may do without shared strings. The table is then empty, and a cell of type "s"
    // with a value is refused.
    if (zip.has(stringsPart))
        parseMember(zip, stringsPart, strings, budget);
    StylesReader styles;
    std::string stylesPart =
        resolveTarget(folder, rels.targetOfType("/styles").value_or("styles.xml"));
    // Without styles no cell counts as a date.
    if (zip.has(stylesPart))
        parseMember(zip, stylesPart, styles, budget);

    Workbook book;
    book.date1904 = workbookReader.date1904;
    for (const auto& entry : workbookReader.sheets) {
        auto rel = rels.byId.find(entry.relationship);
        if (rel == rels.byId.end())
            throw base::ValueError("xlsx: sheet \"" + entry.name + "\" has no part");
        // Skipped before addSheet, so such entries leave no empty sheet in the book.
        if (!rel->second.type.ends_with("/worksheet"))
            continue; // chart sheets and dialogs hold no cells
        Sheet& sheet = book.addSheet(entry.name, heldBound);
        SheetReader reader(sheet, strings.strings, styles.dateStyles);
        parseMember(zip, resolveTarget(folder, rel->second.target), reader, budget);
        book.checkSize();
    }
    return book;
}

} // namespace dravo::data
