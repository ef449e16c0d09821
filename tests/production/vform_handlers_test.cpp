/*
 * Sends requests to the form, production, printing and cache routes and checks status, headers and
 * the text drawn in the PDF. The parameters of a request fill the fields of a stored design;
 * further ones decide whether the resulting PDF is converted, kept under a key or passed to a
 * device. The printing tests extend the same fixture by a fake device, whose switches bring about
 * one failure after another. Values that a caller may put into headers get tests of their own,
 * because they reach the answer directly.
 */
#include "base/log.h"
#include "production/label_output.h"
#include "production_fixture.h"
#include "support/pdf_tools.h"

#include <gtest/gtest.h>

namespace dravo::production {
namespace {

using testing::PdfFile;
using Params = std::vector<std::pair<std::string, std::string>>;

// The test framework builds a new fixture for each test, so designs, kept outputs and devices
// never carry over from one test to the next.
class VformHandlersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.stored()["article"] = testing::articleDesign();
        // The first line names the columns, and the design's key "article" picks the row: B2 leads
        // to the name "Pear".
        server.stored()["master"] = "article,name\nA1,Apple\nB2,Pear\n";
    }
    testing::ProductionServer server;
};

TEST_F(VformHandlersTest, APostedFormAnswersThePdfOfItsLabel)
{
    // An empty name is looked up with the article's key; an absent price shows nothing.
    const auto answer =
        server.send("POST", "/vform", {{"id", "article"}, {"article", "B2"}, {"name", ""}});
    ASSERT_EQ(answer.status(), 200) << answer.body();
    EXPECT_EQ(answer.header("Content-Type"), "application/pdf");
    EXPECT_EQ(answer.header("Content-Disposition"),
              "inline;filename='dravo.pdf';filename*=utf-8''DRAVO.pdf");
    // The text is read back from the PDF, so the posted key and the name looked up with it must
    // both have been drawn.
    const std::string text = PdfFile(answer.body()).text();
    EXPECT_NE(text.find("B2"), std::string::npos) << text;
    EXPECT_NE(text.find("Pear"), std::string::npos) << text;

    // Left out, the name falls back to the design's sample; GET on /produceLabel is the same.
    const auto sample = server.send("GET", "/produceLabel", {{"id", "article"}, {"article", "A1"}});
    ASSERT_EQ(sample.status(), 200);
    // The data has "Apple" for A1, yet "SAMPLE" is drawn: a name that is posted empty is looked
    // up, a name that is left out is not.
    EXPECT_NE(PdfFile(sample.body()).text().find("SAMPLE"), std::string::npos);
}

TEST_F(VformHandlersTest, RecordsOfOneRequestShareOneDocumentAndItsCounters)
{
    // "_recCount" says how many records there are, and the suffix of a name says which one it
    // belongs to, counted from 0. "name.1" is therefore the name on the second label.
    const auto answer = server.send("POST", "/produceLabel",
                                    {{"id", "article"},
                                     {"_recCount", "2"},
                                     {"article.0", "A1"},
                                     {"name.0", "First"},
                                     {"article.1", "B2"},
                                     {"name.1", "Second"}});
    ASSERT_EQ(answer.status(), 200) << answer.body();
    const PdfFile pdf(answer.body());
    // Each record gets a page of its own in the one PDF.
    ASSERT_EQ(pdf.pageCount(), 2);
    EXPECT_NE(pdf.text(1).find("First"), std::string::npos);
    EXPECT_NE(pdf.text(2).find("Second"), std::string::npos);
    EXPECT_NE(pdf.text(2).find("2"), std::string::npos) << "the label number runs on";
}

TEST_F(VformHandlersTest, OutputFormatsAndTheirHeaders)
{
    const auto png = server.send(
        "POST", "/produceLabel",
        {{"id", "article"}, {"_targetFormat", "png"}, {"_width", "300"}, {"_height", "300"}});
    ASSERT_EQ(png.status(), 200) << png.body();
    EXPECT_EQ(png.header("Content-Type"), "image/png");
    EXPECT_FALSE(png.has("Content-Disposition"));
    // These eight bytes open every PNG file, so the body really was converted and not merely
    // labelled as an image.
    EXPECT_EQ(png.body().substr(0, 8), "\x89PNG\r\n\x1a\n");

    // "_debug" counts by being present: with the value "0" it still takes the content type away,
    // while the disposition and the PDF stay.
    const auto debug = server.send("POST", "/produceLabel", {{"id", "article"}, {"_debug", "0"}});
    EXPECT_FALSE(debug.has("Content-Type"));
    EXPECT_TRUE(debug.has("Content-Disposition"));
    EXPECT_EQ(debug.body().substr(0, 5), "%PDF-");

    // A format the server does not produce is no error here: the answer is the PDF, without a
    // disposition.
    const auto other =
        server.send("POST", "/produceLabel", {{"id", "article"}, {"_targetFormat", "ps"}});
    EXPECT_FALSE(other.has("Content-Disposition"));
    EXPECT_EQ(other.body().substr(0, 5), "%PDF-");
}

// Sizes have to be whole numbers as well, so a width of "1.5" ends in 400 just like a bad record
// count.
TEST_F(VformHandlersTest, RequestsThatCannotBeProducedAreRefused)
{
    // A design the caller does not name, or that is not stored, is his mistake: each output
    // says so, and the log has no error for it.
    auto memory = std::make_shared<base::MemoryLogHandler>();
    // Set up before the first request, so that it catches what the refusals below would log.
    base::ScopedLogHandler scoped(memory);
    for (const char* route : {"/vform", "/produceLabel", "/printLabel"}) {
        const auto missing = server.send("POST", route, {{"_targetFormat", "png"}});
        EXPECT_EQ(missing.status(), 400) << route;
        EXPECT_EQ(missing.body(), "No label design is given: name it with the parameter id.");
        const auto unknown = server.send("POST", route, {{"id", "nowhere"}});
        EXPECT_EQ(unknown.status(), 404) << route;
        EXPECT_EQ(unknown.body(), "There is no label design nowhere.");
    }
    // Checked before the bad counts and sizes are sent, so it speaks for the design refusals
    // alone.
    EXPECT_EQ(memory->text(), "");
    // A count above producer.maxRecords is refused like one that is no number, before drawing.
    for (const auto& [name, value] :
         Params{{"_recCount", "x"}, {"_recCount", "10001"}, {"_width", "1.5"}})
        EXPECT_EQ(server
                      .send("POST", "/produceLabel",
                            {{"id", "article"}, {"_targetFormat", "png"}, {name, value}})
                      .status(),
                  400)
            << name;
}

TEST_F(VformHandlersTest, KeptOutputsLiveInTheirOwnNamespace)
{
    // "_target" gives the key to keep the output under; the same request is still answered with
    // the PDF itself.
    const auto made =
        server.send("POST", "/produceLabel", {{"id", "article"}, {"_target", "job-7"}});
    ASSERT_EQ(made.status(), 200);
    // Asking twice shows that reading an output does not use it up.
    for (int i = 0; i < 2; ++i) {
        const auto kept = server.send("GET", "/cached/job-7", {{"_type", "application/pdf"}});
        ASSERT_EQ(kept.status(), 200);
        EXPECT_EQ(kept.body(), made.body());
        EXPECT_EQ(kept.header("Content-Type"), "application/pdf");
    }

    // The caller names the type, but never one that a browser would run, and what is kept is
    // shown sandboxed whatever its type.
    for (const auto& [asked, served] : std::vector<std::pair<std::string, std::string>>{
             {"text/html", "application/octet-stream"},
             {"image/svg+xml", "application/octet-stream"},
             {"text/plain,text/html", "application/octet-stream"},
             {"image/png", "image/png"}}) {
        const auto kept = server.send("GET", "/cached/job-7", {{"_type", asked}});
        // The type is not derived from the content: "image/png" is passed on although the bytes
        // are a PDF. A list is refused as a whole, even though it starts with "text/plain".
        EXPECT_EQ(kept.header("Content-Type"), served) << asked;
        EXPECT_EQ(kept.header("X-Content-Type-Options"), "nosniff") << asked;
        EXPECT_EQ(kept.header("Content-Security-Policy"), "sandbox") << asked;
    }
    EXPECT_EQ(made.header("Content-Security-Policy"), "sandbox");

    // What other features keep in the cache is not reachable, and an unknown key is 404.
    server.cache.set("", "master-1", std::string("{\"secret\": 1}"));
    // The entry does exist in the same cache, but under another namespace. The 404 shows that the
    // route searches only its own.
    EXPECT_EQ(server.send("GET", "/cached/master-1").status(), 404);
    EXPECT_EQ(server.send("GET", "/cached/nothing").status(), 404);
}

TEST_F(VformHandlersTest, HeaderParametersCannotAddHeaders)
{
    server.send("POST", "/produceLabel", {{"id", "article"}, {"_target", "k"}});
    const auto kept =
        server.send("GET", "/cached/k",
                    {{"_type", "text/plain\r\nSet-Cookie: a=b"}, {"_disposition", "inline\n\0x"}});
    // What is left of the broken type is no type a browser could be trusted to read as text.
    EXPECT_EQ(kept.header("Content-Type"), "application/octet-stream");
    EXPECT_FALSE(kept.has("Set-Cookie"));
    const auto pdf = server.send("POST", "/produceLabel",
                                 {{"id", "article"}, {"_disposition", "a\r\nX-Extra: 1"}});
    // The line break is dropped and the rest closes up, so "a\r\nX-Extra: 1" stays one value on
    // one line.
    EXPECT_EQ(pdf.header("Content-Disposition"), "aX-Extra: 1");
    EXPECT_FALSE(pdf.has("X-Extra"));
    // The length 7 is needed: without it the string would end at the zero byte and the test would
    // see only "a".
    EXPECT_EQ(headerValue(std::string("a\0b\rc\nd", 7)), "abcd");
}

// The sign-in is asked for on GET; the posts to "/vform" in the other tests name no user and are
// still answered.
TEST_F(VformHandlersTest, TheFormPageNeedsASignIn)
{
    const auto visitor = server.send("GET", "/vform", {{"id", "article"}});
    EXPECT_EQ(visitor.status(), 302);
    EXPECT_NE(visitor.header("Location").find("/login"), std::string::npos);
    const auto page = server.send("GET", "/vform", {{"id", "a\"rticle"}}, "operator");
    ASSERT_EQ(page.status(), 200);
    // The quote has to be escaped inside the attribute, since it would otherwise end the value
    // early. No design of that id is stored, and the page is served all the same.
    EXPECT_NE(page.body().find("data-id=\"a&#34;rticle\""), std::string::npos) << page.body();
    EXPECT_NE(page.body().find("vform.js"), std::string::npos);
}

// ---- printing on a device ----

class PrintLabelTest : public VformHandlersTest {
protected:
    // An override replaces the base version, so that one has to be called here for the designs to
    // be stored.
    void SetUp() override
    {
        VformHandlersTest::SetUp();
        server.devices.add("line1", device);
    }
    // Shared with `server.devices`, so a switch that a test sets here takes effect on the device
    // the server uses.
    std::shared_ptr<testing::FakeDevice> device = std::make_shared<testing::FakeDevice>();
};

TEST_F(PrintLabelTest, ALabelIsPrintedOnTheNamedDevice)
{
    for (const char* method : {"POST", "GET"}) {
        const auto answer = server.send(
            method, "/printLabel",
            {{"id", "article"}, {"_targetDevice", "line1"}, {"article", "A1"}, {"name", "Plum"}});
        EXPECT_EQ(answer.status(), 200) << method;
        EXPECT_TRUE(answer.body().empty());
    }
    // GET and POST both print, hence two jobs.
    ASSERT_EQ(device->printed.size(), 2u);
    EXPECT_NE(PdfFile(device->printed[0]).text().find("Plum"), std::string::npos);
}

TEST_F(PrintLabelTest, RawAnswersThePrinterData)
{
    const auto answer = server.send(
        "POST", "/printLabel", {{"id", "article"}, {"_targetDevice", "line1"}, {"_action", "raw"}});
    ASSERT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(answer.header("Content-Disposition"), "inline; filename=\"Velmora.raw\"");
    // "RAW " is what the fake device's converter writes first, so the body comes from the
    // converter and is not the PDF.
    EXPECT_EQ(answer.body().substr(0, 4), "RAW ");
    EXPECT_TRUE(device->printed.empty());
}

TEST_F(PrintLabelTest, NothingIsSentWithoutDeviceOrKnownAction)
{
    // An action that is left out prints, as the tests with only a device show, but one that is
    // given empty does nothing. Both requests here end in 200 without a body.
    for (const Params& params :
         {Params{{"id", "article"}},
          Params{{"id", "article"}, {"_targetDevice", "line1"}, {"_action", ""}}}) {
        const auto answer = server.send("POST", "/printLabel", params);
        EXPECT_EQ(answer.status(), 200);
        EXPECT_TRUE(answer.body().empty());
    }
    EXPECT_TRUE(device->printed.empty());
}

TEST_F(PrintLabelTest, ADeviceThatIsNotConfiguredIsRefusedBeforeDrawing)
{
    // The device is looked up first: the design it names is not even read.
    const auto answer =
        server.send("POST", "/printLabel", {{"id", "nowhere"}, {"_targetDevice", "elsewhere"}});
    EXPECT_EQ(answer.status(), 400);
    EXPECT_EQ(answer.body(), "No device elsewhere is configured.");
}

TEST_F(PrintLabelTest, EveryFailureOfTheServerOrDeviceAnswers503)
{
    // Takes the parameters by value, because it adds the design's id before sending them.
    const auto status = [&](Params params) {
        params.emplace_back("id", "article");
        return server.send("POST", "/printLabel", params).status();
    };
    // The configuration has "plain", but no device was added under that name, so this is 503 and
    // not the 400 of an unknown device.
    EXPECT_EQ(status({{"_targetDevice", "plain"}}), 503) << "configured, but takes no labels";
    EXPECT_TRUE(device->printed.empty());

    // The device first turns the job down, then throws, then offers no printer at all. Each switch
    // is set back before the next print failure is tried, so that one cause acts at a time.
    device->accept = false;
    EXPECT_EQ(status({{"_targetDevice", "line1"}}), 503);
    device->accept = true;
    device->fail = true;
    EXPECT_EQ(status({{"_targetDevice", "line1"}}), 503);
    device->fail = false;
    device->canPrint = false;
    EXPECT_EQ(status({{"_targetDevice", "line1"}}), 503);
    device->canConvert = false;
    EXPECT_EQ(status({{"_targetDevice", "line1"}, {"_action", "raw"}}), 503);
}

} // namespace
} // namespace dravo::production
