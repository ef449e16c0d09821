/*
 * Turns samples of several formats into addStruct() calls for containers and storeText() or
 * store() calls for values, each under a path or column name. JSON and XML arrive as events, and
 * one path string grows on entry and is cut back to a saved length on exit. CSV is read record by
 * record, while spreadsheets are loaded first and then read column by column below a heading row.
 * A misfit makes analyze() throw, possibly after part of the sample was stored, so the results of
 * an analyzer that threw are incomplete.
 */
#include "data/format_analyzers.h"

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"
#include "data/csv_records.h"
#include "data/make_utf8_file.h"
#include "data/ods_reader.h"
#include "data/text_form.h"
#include "data/xml_parser.h"

#include <map>
#include <optional>
#include <vector>

namespace dravo::data {

void JsonAnalyzer::analyze(std::string_view sample)
{
    if (sample.starts_with("\xEF\xBB\xBF"))
        sample.remove_prefix(3);
    if (!base::isValidUtf8(sample))
        throw base::ValueError("the sample is not UTF-8");
    // Walked, never held: a document read whole takes some thirty times its text.
    class Walk : public base::JsonVisitor {
    public:
        explicit Walk(JsonAnalyzer& analyzer) : analyzer_(analyzer) {}
        void beginObject() override
        {
            analyzer_.addStruct(path_ + "/");
            starts_.push_back(path_.size());
        }
        void member(std::string_view name) override
        {
            // Goes back to the object's own path, so that a member replaces its sibling instead of
            // following it. For {"a":[1,2]} the path becomes "@a" here, beginArray makes it "@a/",
            // both numbers are stored under that, and endArray cuts it back to "@a".
            path_.resize(starts_.back());
            path_ += '@';
            path_ += name;
        }
        void endObject() override { endContainer(); }
        void beginArray() override
        {
            starts_.push_back(path_.size());
            path_ += '/';
            analyzer_.addStruct(path_);
        }
        void endArray() override { endContainer(); }
        void scalar(const base::Json& value) override { analyzer_.store(path_, value); }

    private:
        void endContainer()
        {
            path_.resize(starts_.back());
            starts_.pop_back();
        }
        JsonAnalyzer& analyzer_;
        std::string path_;
        std::vector<std::size_t> starts_;
    } walk(*this);
    base::walkJson(sample, walk);
}

void CsvAnalyzer::analyze(std::string_view sample)
{
    // Read where it lies: the check of an upload goes through the whole file.
    std::string decoded;
    // The reader keeps only a view of its text, so decoded is declared before it and outlives it.
    CsvRecords records(utf8Text(sample, decoded));
    std::vector<std::string> header;
    if (!records.next(header))
        return;
    // Of columns with one name, the later one's field is the value.
    std::map<std::string, std::size_t, std::less<>> last;
    for (std::size_t i = 0; i < header.size(); ++i)
        last[header[i]] = i;
    std::vector<std::string> fields;
    for (;;) {
        // Taken before next(), which moves the count past the record and past the line breaks
        // inside its quotes.
        std::size_t line = records.line();
        if (!records.next(fields))
            return;
        if (fields.empty())
            continue;
        if (fields.size() != header.size())
            throw base::ValueError(base::format("CSV line {} has {} fields, the header {}", line,
                                                fields.size(), header.size()));
        // With the header a,b,a and the row 1,2,3 this stores 3 under a twice and 2 under b; the 1
        // is dropped.
        for (const std::string& name : header)
            storeText(name, fields[last[name]]);
    }
}

namespace {

// Keeps two stacks of equal height, one of path lengths and one of the enclosing elements' text so
// far. Text t in an element b inside a is stored under /a/b/, and an attribute x of a under /a/@x.
// The leading slash comes from startDocument, which must therefore run before the first element.
class ReadSample : public ContentHandler {
public:
    explicit ReadSample(StructureAnalyzer& analyzer) : analyzer_(analyzer) {}

    void startDocument() override
    {
        path_.clear();
        value_.clear();
        curPath_.assign(1, '/');
        curValue_.reset();
    }

    void startElement(std::string_view name, const XmlAttributes& attrs) override
    {
        path_.push_back(curPath_.size());
        curPath_ += name;
        curPath_ += '/';
        // The parent's text is set aside while the child is read, and endElement takes it up
        // again. An element holding x, a child and then y is thus stored once, as xy.
        value_.push_back(std::move(curValue_));
        curValue_.reset();
        analyzer_.addStruct(curPath_);
        const std::size_t length = curPath_.size();
        for (std::size_t i = 0, n = attrs.size(); i < n; ++i) {
            curPath_ += '@';
            curPath_ += attrs.name(i);
            analyzer_.storeText(curPath_, std::string(attrs.value(i)));
            curPath_.resize(length);
        }
    }

    void characters(std::string_view content) override
    {
        if (curValue_ && !curValue_->empty())
            curValue_->append(content);
        else
            curValue_ = std::string(content);
    }

    void endElement(std::string_view) override
    {
        // An element without text stores no value; only its addStruct call records it.
        if (curValue_ && !curValue_->empty())
            analyzer_.storeText(curPath_, std::move(*curValue_));
        curValue_ = std::move(value_.back());
        value_.pop_back();
        curPath_.resize(path_.back());
        path_.pop_back();
    }

private:
    StructureAnalyzer& analyzer_;
    std::vector<std::size_t> path_;
    std::vector<std::optional<std::string>> value_;
    std::string curPath_;
    std::optional<std::string> curValue_;
};

} // namespace

void XmlAnalyzer::analyze(std::string_view sample)
{
    ReadSample handler(*this);
    parseXml(sample, handler);
}

void XlsAnalyzer::analyze(std::string_view sample)
{
    loadWorkbook(sample);
    for (const Sheet& sheet : wb().sheets) {
        addStruct(sheet.name() + "/");
        // Each column is read down from its cells with content alone: the empty cells of a gap
        // give "" once as well as all of them would, and one far cell of a small file must not
        // make the analysis walk the millions of cells it spans (for every sheet naming it).
        std::vector<std::vector<std::size_t>> filledRows(sheet.columnCount());
        // Row 0 is the heading. Because r rises, each column's list comes out sorted, which the
        // gap test below needs.
        for (std::size_t r = 1; r < sheet.rowCount(); ++r)
            for (std::size_t c : sheet.filledColumns(r))
                filledRows[c].push_back(r);
        for (std::size_t c = 0; c < sheet.columnCount(); ++c) {
            std::string name = getCell(sheet, 0, c);
            // A column without a heading goes by its index from 0, so the third one is named 2.
            std::string path = sheet.name() + "/" + (name.empty() ? std::to_string(c) : name);
            // With 10 rows and content in rows 2 and 5, the stored values are "", row 2, "", row 5
            // and "". The last one comes from the check after the loop, for the gap that runs to
            // the end of the sheet.
            std::size_t next = 1; // the first row not read yet
            for (std::size_t r : filledRows[c]) {
                if (r > next)
                    storeText(path, "");
                storeText(path, getCell(sheet, r, c));
                next = r + 1;
            }
            if (next < sheet.rowCount())
                storeText(path, "");
        }
    }
}

void OdsAnalyzer::analyze(std::string_view sample)
{
    for (const OdsSheet& sheet : readOds(sample)) {
        addStruct(sheet.name + "/");
        if (sheet.rows.empty())
            continue;
        const auto& header = sheet.rows.front();
        for (std::size_t i = 0; i < header.size(); ++i) {
            std::string path =
                sheet.name + "/" + (header[i].truthy() ? textForm(header[i]) : std::to_string(i));
            // Unlike the xls case, each row is visited for each column. A row shorter than the
            // heading row gives "", and cells beyond the heading row's width are not read.
            for (std::size_t r = 1; r < sheet.rows.size(); ++r) {
                const auto& row = sheet.rows[r];
                storeText(path, i < row.size() ? textForm(row[i]) : std::string());
            }
        }
    }
}

} // namespace dravo::data
