// A production from design text and job data to the finished PDF, judged by poppler and qpdf.

#include "base/error.h"
#include "base/log.h"
#include "label/generator/generator_fixture.h"
#include "label/generator/generator_source.h"
#include "support/pdf_tools.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <thread>

using namespace dravo;
using base::Json;
using base::JsonObject;
using dravo::testing::GeneratorFixture;
using dravo::testing::gridDesign;
using dravo::testing::PdfFile;
using label::ProduceArgs;
using label::ProduceResult;

namespace {

/// The words of each page, pages joined by " | ".
std::string pageTexts(const PdfFile& pdf)
{
    // A page without words still gets its separator, so a document whose second page is empty
    // reads "N1 1 | " and not "N1 1". Tests that compare this string therefore check the page
    // breaks as well as the words.
    std::string out;
    for (int page = 1; page <= pdf.pageCount(); ++page) {
        if (page > 1)
            out += " | ";
        std::string words;
        for (const dravo::testing::WordBox& w : pdf.words(page))
            words += (words.empty() ? "" : " ") + w.text;
        out += words;
    }
    return out;
}

// Five records on a grid of four labels a page fill the first page and put one label on the
// second, which is why two pages are expected and the label number goes on from 4 to 5.
TEST(LabelGenerator, TurnsADesignAndItsDataIntoAPdf)
{
    GeneratorFixture g;
    const ProduceResult r =
        g.produce({.code = gridDesign(), .data = std::string("name\nN1\nN2\nN3\nN4\nN5\n")});
    // An ASSERT, because the next line dereferences the optional; an EXPECT would go on into an
    // empty one.
    ASSERT_TRUE(r.pdf);
    const PdfFile pdf(*r.pdf);
    EXPECT_EQ(pdf.check().status, 0);
    EXPECT_EQ(r.pageCount, 2);
    // The count the generator reports is held against the pages in the file itself, so the two
    // cannot drift apart unseen.
    EXPECT_EQ(pdf.pageCount(), r.pageCount);
    // In reading order: the names of a row, then their label numbers.
    EXPECT_EQ(pageTexts(pdf), "N1 N2 1 2 N3 N4 3 4 | N5 5");
    // A page of 200 points shared by two labels each way leaves 100 points for a label in both
    // directions.
    EXPECT_EQ(r.labelPos, (pdf::Viewport{0, 0, 100, 100}));
    // Compared as text, so the order of the keys and the spacing count too.
    EXPECT_EQ(base::toJson(Json(r.jobMeta)), R"({"type": "Print", "labels": {}})");
    EXPECT_FALSE(r.preview);
}

TEST(LabelGenerator, DrawsRecordsWithoutData)
{
    // Without data a field shows its own sample ("data"), and the generator keeps the counters.
    GeneratorFixture g;
    // `count` is the number of labels, with special cases: -1 draws four, one full page of the 2 ×
    // 2 grid, while 0 and -2 draw none and still give one empty page. The texts follow the rows:
    // with three labels the first row reads "data data 1 2" and the second "data 3". Five labels
    // need a second page.
    struct Case {
        int count;
        const char* texts;
        int pages;
    } cases[] = {
        {1, "data 1", 1},
        {3, "data data 1 2 data 3", 1},
        {-1, "data data 1 2 data data 3 4", 1},
        {5, "data data 1 2 data data 3 4 | data 5", 2},
        {0, "", 1},
        {-2, "", 1},
    };
    for (const Case& c : cases) {
        const ProduceResult r = g.produce({.code = gridDesign(), .count = c.count});
        ASSERT_TRUE(r.pdf) << c.count;
        const PdfFile pdf(*r.pdf);
        EXPECT_EQ(pageTexts(pdf), c.texts) << c.count;
        EXPECT_EQ(r.pageCount, c.pages) << c.count;
        EXPECT_EQ(pdf.pageCount(), c.pages) << c.count;
        // A job that drew no label has no type.
        EXPECT_EQ(r.jobMeta.find("type")->text(), c.count > 0 || c.count == -1 ? "Print" : "Error")
            << c.count;
    }
}

// The `data` argument has three states: a `DesignDataFile` asks for the file the design names, a
// string is the data itself, and leaving it out means none. The cases below keep the three apart.
TEST(LabelGenerator, ReadsTheDesignsOwnDataFileWhenAsked)
{
    GeneratorFixture g;
    // The data file lies in the same store as the designs, under the id that "label_data" names.
    g.engine.designs.stored["data-1"] = "name\nD1\nD2\n";
    g.engine.designs.stored["with-data"] = gridDesign(R"("label_data": "data-1")");
    g.engine.designs.stored["without-data"] = gridDesign();
    auto texts = [&](const ProduceArgs& args) { return pageTexts(PdfFile(*g.produce(args).pdf)); };
    EXPECT_EQ(texts({.id = "with-data", .data = label::DesignDataFile{}}), "D1 D2 1 2");
    // Without a data file of its own the design is drawn `count` times.
    EXPECT_EQ(texts({.id = "without-data", .data = label::DesignDataFile{}, .count = 2}),
              "data data 1 2");
    // Given data wins, and no data means no data even where the design names a file.
    EXPECT_EQ(texts({.id = "with-data", .data = std::string("name\nG1\n")}), "G1 1");
    EXPECT_EQ(texts({.id = "with-data"}), "data 1");

    // One record alone, as the designer shows it; every record is counted, drawn or not.
    const ProduceResult second =
        g.produce({.id = "with-data", .data = label::DesignDataFile{}, .record = 2});
    // The second record is the first label drawn, so its label number is 1 and not 2: the number
    // counts drawn labels, not records read.
    EXPECT_EQ(pageTexts(PdfFile(*second.pdf)), "D2 1");
    EXPECT_EQ(second.records, 2);
    const ProduceResult beyond =
        g.produce({.id = "with-data", .data = label::DesignDataFile{}, .record = 3});
    // Asking for a record past the last is no failure: the result is a PDF without words, and
    // `records` still tells the caller how many there are.
    EXPECT_EQ(pageTexts(PdfFile(*beyond.pdf)), "");
    EXPECT_EQ(beyond.records, 2);
}

TEST(LabelGenerator, JobParametersStandBehindTheRecords)
{
    GeneratorFixture g;
    const JsonObject parms{{"name", "from the job"}};
    // The arguments are taken by value, so that each case states its data alone and the design and
    // parameters are filled in on the copy.
    const auto texts = [&](ProduceArgs args) {
        args.code = gridDesign();
        args.jobParms = parms;
        return pageTexts(PdfFile(*g.produce(args).pdf));
    };
    // A record's own value wins, also when empty.
    EXPECT_EQ(texts({.data = std::string("other\nx\ny\n")}), "from the job from the job 1 2");
    // The second record has the column "name" with an empty value, which hides the parameter:
    // label 2 shows its number alone. Above, the column is missing altogether, and there the
    // parameter steps in.
    EXPECT_EQ(texts({.data = std::string("name\nR1\n\"\"\n")}), "R1 1 2");
    // Without data the parameters are not read.
    EXPECT_EQ(texts({}), "data 1");
}

TEST(LabelGenerator, DataWithoutRecordsGivesOneEmptyPageOfNoType)
{
    GeneratorFixture g;
    // An empty string is still given data, with no records in it. It must not be taken for missing
    // data, which would draw one sample label, "data 1".
    const ProduceResult r = g.produce({.code = gridDesign(), .data = std::string()});
    EXPECT_EQ(r.pageCount, 1);
    EXPECT_EQ(pageTexts(PdfFile(*r.pdf)), "");
    EXPECT_EQ(r.jobMeta.find("type")->text(), "Error");
}

// Designs that are stored but cannot be drawn, each with the cause and the entry it names.
TEST(LabelGenerator, ADesignThatCannotBeDrawnNamesTheCauseAndItsEntry)
{
    GeneratorFixture g;
    const std::string label =
        R"({"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "200",
            "label_page_height": "80"}})";
    // `more` lands inside the form, after "data", and has to bring its own leading comma; the
    // closing "}}" ends the form and then the field.
    const auto field = [](const char* more) {
        return std::string(R"({"type": "field", "position": {"top": 5, "left": 5, "width": 90,
            "height": 20}, "form": {"font": "Helvetica", "data": {"type": "static",
            "value": "x"})") +
               more + "}}";
    };
    // `item` holds the entry's index in the design, counted from 0 with the label settings as
    // entry 0, and its type. In the container case the fault belongs to entry 1, which has the bad
    // axis, and not to the bar in entry 2 that is placed in it. A design without label settings
    // has no entry to name.
    struct Case {
        std::string code;
        const char* reason;
        std::optional<label::DesignItem> item;
    } cases[] = {
        {"[" + label + R"(, {"type": "multiField", "form": {}}])",
         R"(unknown command kind "multiField")", label::DesignItem{1, "multiField"}},
        {"[" + label + ", " + field(R"(, "align": "C")") + "]", R"(align: no alignment "C")",
         label::DesignItem{1, "field"}},
        {"[" + label + ", " + field(R"(, "direction": "45")") + "]",
         R"(direction: no direction "45")", label::DesignItem{1, "field"}},
        {"[" + label + ", " + field(R"(, "fontSize": "abc")") + "]",
         R"(fontSize: "abc" is no number)", label::DesignItem{1, "field"}},
        {"[" + label + R"(, {"type": "bar", "position": {"top": 5, "left": 5, "width": 90,
            "height": 80}, "form": {"barcodeType": "PDF417", "data": {"type": "static",
            "value": "1"}}}])",
         R"(barcodeType: no barcode kind "PDF417")", label::DesignItem{1, "bar"}},
        {R"([{"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "0",
            "label_page_height": "0"}}])",
         "a page needs a positive size", label::DesignItem{0, "#Label"}},
        {R"([{"type": "#Label", "form": {"label_page_format": "pt", "label_page_width": "200",
            "label_page_height": "80", "label_count_y": "0"}}])",
         "label_count_y: a page needs at least one label", label::DesignItem{0, "#Label"}},
        {"[" + label + R"(, {"type": "container", "form": {"guid": "c", "axis": "Z"},
            "position": {"left": 0, "top": 0, "width": 100, "height": 100}},
            {"type": "bar", "form": {"container": "c", "data": {"type": "static",
            "value": "1"}}, "position": {"left": 10, "top": 10, "width": 50, "height": 20}}])",
         R"(axis: no axis "Z")", label::DesignItem{1, "container"}},
        {R"([{"type": "box"}])", R"(the design does not begin with its label settings ("#Label"))",
         std::nullopt},
    };
    for (const Case& c : cases) {
        const ProduceResult r = g.produce({.code = c.code});
        EXPECT_EQ(r.pageCount, 0) << c.reason;
        // When no fault comes back, the message prints what `pdf` holds instead, be it a report of
        // another failure or a finished PDF.
        ASSERT_TRUE(r.designFault) << c.reason << ": " << r.pdf.value_or("");
        EXPECT_EQ(r.designFault->reason, c.reason);
        EXPECT_EQ(r.designFault->item, c.item) << c.reason;
        // These designs are passed as text, so the fault has no stored design to name.
        EXPECT_FALSE(r.designFault->design) << c.reason;
    }
}

TEST(LabelGenerator, AFailureGivesPageCountZeroAndTheReport)
{
    GeneratorFixture g;
    auto memory = std::make_shared<base::MemoryLogHandler>();
    // Log records go to `memory` while `scoped` lives, here to the end of the test.
    base::ScopedLogHandler scoped(memory);
    // A design that cannot be drawn is its maker's to mend, a design that cannot be found and
    // data that cannot be read the sender's: a warning that says why in words. Only a fault of
    // the server is an error.
    struct Case {
        const char* name;
        ProduceArgs args;
        const char* report;
        bool designFault;
        // Part of the expected warning, looked for anywhere in the message, just as `report` is
        // looked for anywhere in the returned text.
        const char* warning; ///< null: an error
    } cases[] = {
        {"no JSON", {.code = "[{"}, "ParseError", true, "cannot be drawn"},
        {"no such design",
         {.id = "missing"},
         "ValueError: design missing cannot be read",
         false,
         "The job cannot be produced: design missing cannot be read"},
        {"no settings entry", {.code = R"([{"type": "box"}])"}, "#Label", true, "cannot be drawn"},
        {"unreadable data",
         {.code = gridDesign(R"("label_data_format": "xml")"), .data = std::string("<a><b>")},
         "ParseError: XML",
         false,
         "The data for design given as text cannot be read: XML line 1"},
    };
    for (const Case& c : cases) {
        // Without this, a warning of an earlier case could satisfy a later one.
        memory->clear();
        const ProduceResult r = g.produce(c.args);
        EXPECT_EQ(r.pageCount, 0) << c.name;
        ASSERT_TRUE(r.pdf) << c.name;
        EXPECT_NE(r.pdf->find(c.report), std::string::npos) << c.name << ": " << *r.pdf;
        // On a failure `pdf` is filled all the same, but with the report as text. A caller has to
        // tell the two apart by the page count of 0, not by whether `pdf` is set.
        EXPECT_FALSE(r.pdf->starts_with("%PDF")) << c.name;
        EXPECT_FALSE(r.labelPos) << c.name;
        EXPECT_FALSE(r.preview) << c.name;
        EXPECT_TRUE(r.jobMeta.empty()) << c.name;
        EXPECT_EQ(r.designFault.has_value(), c.designFault) << c.name;
        bool error = false, warned = false;
        for (const base::LogRecord& record : memory->records()) {
            // Other loggers may write during a production; what is judged here is the generator's
            // own verdict.
            if (record.logger != "generator")
                continue;
            error |= record.level == base::LogLevel::Error;
            // A message is meant to be read by people, so no C++ type name may slip into it.
            EXPECT_EQ(record.message.find("dravo::"), std::string::npos) << record.message;
            // The test for null has to come first: `find` must not be given a null pointer.
            warned |= c.warning && record.level == base::LogLevel::Warning &&
                      record.message.find(c.warning) != std::string::npos;
        }
        EXPECT_EQ(error, c.warning == nullptr) << c.name << "\n" << memory->text();
        EXPECT_EQ(warned, c.warning != nullptr) << c.name << "\n" << memory->text();
    }
    // The settings form is empty here, yet the fault names entry 1: what stops this design is the
    // unknown kind, not the settings left out.
    const ProduceResult unknown =
        g.produce({.code = R"([{"type": "#Label", "form": {}}, {"type": "sparkle", "form": {}}])"});
    ASSERT_TRUE(unknown.designFault);
    EXPECT_EQ(unknown.designFault->reason, R"(unknown command kind "sparkle")");
    EXPECT_EQ(unknown.designFault->item, (label::DesignItem{1, "sparkle"}));
}

TEST(LabelGenerator, PreviewsShowPageOneAndTheirFailureKeepsThePdf)
{
    GeneratorFixture g;
    // One picture is made for each size asked for, so two sizes give two entries. An empty
    // `Viewport{}` stands for the whole page, and `std::nullopt`, used further down, for the first
    // label.
    const ProduceResult r = g.produce({.code = gridDesign(),
                                       .previewSize = {{100, 100}, {40, 40}},
                                       .previewViewport = pdf::Viewport{}});
    ASSERT_TRUE(r.preview);
    ASSERT_EQ(r.preview->size(), 2u);
    for (const auto& picture : *r.preview) {
        ASSERT_TRUE(picture);
        EXPECT_TRUE(picture->starts_with("data:image/png;base64,"));
    }
    // The first label alone is a different picture from the whole page.
    const ProduceResult first = g.produce(
        {.code = gridDesign(), .previewSize = {{100, 100}}, .previewViewport = std::nullopt});
    // Both levels are checked before the next line dereferences them: the list of pictures, and
    // the picture in it.
    ASSERT_TRUE(first.preview && first.preview->at(0));
    EXPECT_NE(*first.preview->at(0), *r.preview->at(0));

    // The converter's name leads to no previewer, so the PDF is drawn as usual and the step after
    // it fails.
    GeneratorFixture broken("no.such.Preview");
    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(memory);
    const ProduceResult kept = broken.produce({.code = gridDesign(), .previewSize = {{100, 100}}});
    EXPECT_EQ(kept.pageCount, 1);
    ASSERT_TRUE(kept.pdf);
    EXPECT_EQ(PdfFile(*kept.pdf).check().status, 0);
    // The whole list is missing, rather than holding an empty entry for the size asked for.
    EXPECT_FALSE(kept.preview);
    EXPECT_EQ(kept.jobMeta.find("type")->text(), "Print");
    EXPECT_TRUE(memory->contains("Preview"));
    // A previewer that is not there is the server's to mend: an error with its cause.
    const auto records = memory->records();
    // All three conditions must hold for one and the same record; an error here and an exception
    // there would not do.
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const base::LogRecord& r) {
        return r.level == base::LogLevel::Error &&
               r.message.starts_with("Preview of the job failed") && !r.exception.empty();
    })) << memory->text();
}

TEST(LabelGenerator, ABarcodeThatFailsOnEveryLabelIsLoggedOnceADrawing)
{
    // Each label has a code whose kind cannot take its data (logged by the canvas) and one
    // whose colour is no colour (logged by its command): thirty labels, two drawings at once
    // and one after. Each drawing logs the first of each in full and sums up the rest.
    std::string design = gridDesign();
    design.pop_back(); // the closing bracket: two codes go in before it
    design += R"(,
        {"type": "bar", "position": {"top": 10, "left": 5, "width": 90, "height": 40},
         "form": {"barcodeType": "Interleaved 2 of 5", "humanReadable": "YES",
                  "data": {"type": "dynamic", "xPath": "code"}}},
        {"type": "bar", "position": {"top": 50, "left": 5, "width": 90, "height": 40},
         "form": {"barcodeType": "Code-128", "humanReadable": "YES", "color": "#FF0000",
                  "data": {"type": "static", "value": "ABC"}}}])";
    // Interleaved 2 of 5 encodes digits only, so "12AB" fails on each of the thirty records. The
    // second code fails by its colour, although its value suits its kind.
    std::string data = "name,code\n";
    for (int i = 0; i < 30; ++i)
        data += "N" + std::to_string(i) + ",12AB\n";
    GeneratorFixture g;
    auto memory = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(memory);
    const auto produce = [&] {
        const ProduceResult r = g.produce({.code = design, .data = data});
        // Thirty labels at four a page make seven full pages and one of two labels. A barcode that
        // cannot be drawn costs neither its label nor the job, hence no design fault.
        EXPECT_EQ(r.pageCount, 8);
        EXPECT_FALSE(r.designFault);
    };
    // Both drawings use the same fixture at the same time, so a tally shared between them would
    // show up as wrong counts below.
    std::thread beside(produce);
    produce();
    // Joined before the third drawing, which then runs alone and shows that the tally starts
    // afresh, and before the records are read.
    beside.join();
    produce();

    std::map<std::string, int> errors, summed;
    for (const auto& record : memory->records()) {
        if (record.level >= base::LogLevel::Error) {
            EXPECT_EQ(record.message, "Barcode");
            EXPECT_FALSE(record.exception.empty()) << record.logger;
            ++errors[record.logger];
        } else if (record.level == base::LogLevel::Warning) {
            // Of thirty failures the first is logged in full, which leaves 29 for the summary.
            EXPECT_EQ(
                record.message,
                "29 more barcodes of this drawing could not be drawn; the first of each field "
                "was logged");
            ++summed[record.logger];
        }
    }
    // Each of the three drawings gives one error and one summary per logger, so both maps hold 3
    // for either. Comparing whole maps also catches a record from a third logger.
    const std::map<std::string, int> perLogger{{"label", 3}, {"tryline", 3}};
    EXPECT_EQ(errors, perLogger) << memory->text();
    EXPECT_EQ(summed, perLogger) << memory->text();
}

TEST(GeneratorSource, CountsOnlyWhatWasStoredAndKeepsItsKind)
{
    label::GeneratorSource source(script::ScriptSettings{});
    // Counting a name that was never stored neither fails nor creates it: the value reads as null
    // and the storage stays empty.
    source.inc("missing");
    EXPECT_TRUE(source.jobGet("missing").isNull());
    EXPECT_TRUE(source.storage().empty());
    source.store("n", 1);
    source.inc("n");
    EXPECT_TRUE(source.jobGet("n").isInt());
    EXPECT_EQ(source.jobGet("n").asInt(), 2);
    // A real number goes up by one as well and stays real, 1.5 to 2.5, where the integer above
    // went from 1 to 2.
    source.store("r", 1.5);
    source.inc("r");
    EXPECT_TRUE(source.jobGet("r").isReal());
    EXPECT_EQ(source.jobGet("r").asReal(), 2.5);
    // Storing again replaces the value along with its kind, so "n" is text from here on and can no
    // longer be counted.
    source.store("n", "text");
    EXPECT_EQ(source.jobGet("n").text(), "text");
    EXPECT_THROW(source.inc("n"), base::TypeError);
}

} // namespace
