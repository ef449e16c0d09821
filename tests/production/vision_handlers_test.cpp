/*
 * Drives the three vision URLs through an in-memory master and compares the answers down to the
 * byte. The free functions splice JSON text into a label design, `see` stores that design together
 * with the vision values of master m1, and `control` fetches the XML made from both. Both have to
 * be in place before `control` is called. A notification sent beforehand waits with its master
 * until a description is answered, so the order of requests within a test decides what it sees.
 */
#include "base/log.h"
#include "master_server.h"
#include "production/vision_handlers.h"

#include <gtest/gtest.h>
#include <string>

namespace dravo::production {
namespace {

using base::Json;
using base::parseJson;

/// A label of `width` × `height` in `unit` with the commands `commands` after "#Label".
std::string visionDesign(const std::string& commands, const std::string& unit = "pt",
                         const std::string& width = "200", const std::string& height = "100")
{
    // `width` and `height` go in without quotes, so a caller passes a JSON literal: `200` becomes
    // a number, `"30"` with its own quotes a string. `commands` is appended right behind the label
    // object and has to bring its own leading comma; an empty text gives a design with the label
    // alone.
    return R"([{"type": "#Label", "position": {}, "form": {"label_data_format": "csv",
        "label_page_format": ")" +
           unit + R"(", "label_page_width": )" + width + R"(, "label_page_height": )" + height +
           R"(, "container": ""}})" + commands + "]";
}

// `data`, `control` and `position` are raw JSON, which is why the default control carries its own
// quotes. `container` is plain text that is quoted here. The position counts in percent of the
// page: left 10 on a page 200 wide gives 20.
std::string field(const std::string& data, const std::string& control = R"("Stop")",
                  const std::string& position = R"({"left": 10, "top": 20, "width": 50,
                                                     "height": 10})",
                  const std::string& container = "")
{
    return R"(, {"type": "field", "position": )" + position + R"(, "form": {"vision_control": )" +
           control + R"(, "direction": "0", "font": "Helvetica", "fontSize": 12, "container": ")" +
           container + R"(", "data": )" + data + "}}";
}

// The numbers of the position are JSON strings on purpose: they have to be read like real numbers,
// so that left "5" on a page 200 wide gives 10.0.
std::string bar(const std::string& data)
{
    return R"(, {"type": "bar", "position": {"left": "5", "top": "50", "width": "40",
        "height": "25"}, "form": {"vision_control": "Stop", "direction": "90",
        "barcodeType": "ean13", "container": "", "data": )" +
           data + "}}";
}

// The declaration ends in a bare line feed, while the lines after it end in CR LF. The exact
// comparison below depends on that difference.
const char* kDeclaration = "<?xml version='1.0' encoding='utf8'?>\n";

// GoogleTest's namespace needs its leading `::` here, because a plain `testing` inside `dravo`
// finds `dravo::testing`, where the master server lives.
class VisionTest : public ::testing::Test, public testing::MasterServer {
protected:
    // The design is filed as L1 whatever the values say, so `values` has to carry the id L1 to
    // find it. A second call within a test replaces both the design and the values of m1.
    void see(const std::string& design, const std::string& values = R"({"id": "L1"})")
    {
        addDesign("L1", design);
        visionSet(cache, "m1", parseJson(values));
    }
    testing::HttpAnswer control(const std::string& master = "m1")
    {
        return send("GET", "/visionControl", {{"master", master}});
    }
};

TEST_F(VisionTest, DescribesMarkedFieldsAndBarcodesExactlyToTheByte)
{
    // Five commands, three of which are described. The field marked "Ignore" and the static field
    // with an empty value drop out, but the barcode with an empty value stays, with `content=""`.
    // The order of the design is kept.
    see(visionDesign(field(R"({"type": "static", "value": "Käse 'fein' & <mehr>"})") +
                     field(R"({"type": "static", "value": "ignored"})", R"("Ignore")") +
                     bar(R"({"type": "static", "value": ""})") +
                     field(R"({"type": "dynamic", "dataScriptSelect": "NO", "xPath": "price"})") +
                     field(R"({"type": "static", "value": ""})")),
        R"({"id": "L1", "price": 1.5})");
    // This has to come before the first `control`, since only a waiting notification shows up as
    // `<stop />`.
    ASSERT_EQ(send("GET", "/visionNotify", {{"master", "m1"}, {"notification", "stop"}}).body(),
              "{}");

    // The answer is kept in a variable because asking again would give another text: the first
    // description takes the notification away.
    const auto answer = control();
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.header("Content-Type"), "text/xml");
    // Both described fields use the default position on a page of 200 by 100: 10 % of 200 is 20.0,
    // 20 % of 100 is 20.0, 50 % of 200 is 100.0 and 10 % of 100 is 10.0.
    const std::string ocr = R"(xpos="20.0" ypos="20.0" xsize="100.0" ysize="10.0" invers="0" )"
                            R"(action="0" direction="0" )";
    // Inside attributes `&`, `<` and `>` are escaped while the apostrophes and the umlaut stay as
    // they are. Only the dynamic field has a `source`, which repeats its xPath.
    EXPECT_EQ(answer.body(),
              std::string(kDeclaration) + "<validation>\r\n <stop />\r\n" +
                  R"( <page orientation="1" xsize="200.0" ysize="100.0" />)"
                  "\r\n" +
                  " <ocr " + ocr +
                  R"(content="Käse 'fein' &amp; &lt;mehr&gt;" font="Helvetica" maxFontSize="12" />)"
                  "\r\n" +
                  R"( <barcode xpos="10.0" ypos="50.0" xsize="80.0" ysize="25.0" invers="0" )"
                  R"(action="0" direction="90" content="" type="ean13" />)"
                  "\r\n" +
                  " <ocr " + ocr +
                  R"(source="price" content="1.5" font="Helvetica" maxFontSize="12" />)"
                  "\r\n" +
                  "</validation>");

    // The notification went with the first description.
    EXPECT_EQ(control().body().find("<stop />"), std::string::npos);
}

TEST_F(VisionTest, WritesPointsInTheShortestRoundTripForm)
{
    // The page is 100 mm by 30 mm, the height being given as a JSON string. With 72 points to 25.4
    // mm, 100 mm make 283.46… points and 30 mm make 85.03… points.
    see(visionDesign(field(R"({"type": "static", "value": "x"})", R"("Stop")",
                           R"({"left": 10, "top": "33.3", "width": 0.001, "height": 0})"),
                     "mm", "100", "\"30\""));
    const std::string body = control().body();
    EXPECT_NE(body.find(R"(<page orientation="1" xsize="283.46456692913387" )"
                        R"(ysize="85.03937007874015" />)"),
              std::string::npos)
        << body;
    // Percentages are taken from the unrounded page size: 10 % of 283.46… is 28.346…, 33.3 % of
    // 85.03… is 28.318… and 0.001 % of 283.46… is 0.00283…. A zero still gets its decimal, `0.0`.
    EXPECT_NE(body.find(R"(xpos="28.34645669291339" ypos="28.31811023622047" )"
                        R"(xsize="0.0028346456692913387" ysize="0.0" )"),
              std::string::npos)
        << body;

    // A unit the table does not know takes the sizes as points; large and tiny values.
    see(visionDesign(field(R"({"type": "static", "value": "x"})", R"("Stop")",
                           R"({"left": 0.000001, "top": 0, "width": 100, "height": 100})"),
                     "furlong", "1e16", "100000"));
    // A width of 1e16 is written with an exponent, but 1e8 in full: 0.000001 % of 1e16 is
    // 100000000.0. Whole numbers keep a trailing `.0`.
    const std::string wide = control().body();
    EXPECT_NE(wide.find(R"(xsize="1e+16" ysize="100000.0")"), std::string::npos) << wide;
    EXPECT_NE(wide.find(R"(xpos="100000000.0" ypos="0.0")"), std::string::npos) << wide;
}

TEST_F(VisionTest, GivesFieldsInNestedContainersTheOuterArea)
{
    // The inner container names its parent by guid and stands before it in the design, so the
    // search for a parent must not rely on the order of the entries.
    const std::string inner = R"(, {"type": "container", "position": {"left": 1, "top": 1,
        "width": 1, "height": 1}, "form": {"guid": "inner", "container": "outer"}})";
    const std::string outer = R"(, {"type": "container", "position": {"left": 50, "top": 50,
        "width": 25, "height": 10}, "form": {"guid": "outer", "container": ""}})";
    // The field comes before both containers and lies in the inner one.
    see(visionDesign(field(R"({"type": "static", "value": "x"})", R"("Stop")",
                           R"({"left": 0, "top": 0, "width": 1, "height": 1})", "inner") +
                     inner + outer));
    // The area is that of the outer container on the 200 by 100 page: 50 % gives 100.0 and 50.0,
    // 25 % of the width 50.0 and 10 % of the height 10.0. Neither the position of the inner
    // container nor that of the field plays a part.
    EXPECT_NE(control().body().find(R"(<ocr xpos="100.0" ypos="50.0" xsize="50.0" ysize="10.0")"),
              std::string::npos);
}

TEST_F(VisionTest, RefusesInWordsADesignWhoseEntriesDoNotSayWhichContainerHoldsThem)
{
    const std::string box = R"(, {"type": "container", "position": {"left": 50, "top": 50,
        "width": 25, "height": 10}, "form": {"guid": "box", "container": ""}})";
    // Written out by hand because `visionDesign` always gives the label a `container`. Leaving it
    // out is refused here because the design has a container in it.
    const std::string unsaid = R"([{"type": "#Label", "form": {"label_data_format": "csv",
        "label_page_format": "pt", "label_page_width": 200, "label_page_height": 100}})" +
                               box + "]";
    const std::string elsewhere =
        visionDesign(field(R"({"type": "static", "value": "x"})", R"("Stop")",
                           R"({"left": 0, "top": 0, "width": 1, "height": 1})", "gone") +
                     box);
    // Entries that lack what the containers' layout reads, and label settings that are missing.
    const std::string nameless = visionDesign(R"(, {"type": "container", "position": {"left": 50,
        "top": 50, "width": 25, "height": 10}, "form": {"container": ""}})");
    // The box is entry 1, so the field without a form is entry 2, the number its message has to
    // name.
    const std::string formless = visionDesign(box + R"(, {"type": "field", "position": {}})");
    struct Case {
        std::string design;
        std::string text;
    };
    // Entries are counted from 0 with the label as entry 0. An empty design is reported under
    // entry 0 as well, although it has none.
    for (const Case& c :
         {Case{unsaid, "entry 0 (#Label): the form names no \"container\"; in a design with "
                       "containers every entry names the one it lies in, \"\" for none"},
          Case{elsewhere, "entry 1 (field): no container gone"},
          Case{nameless, "entry 1 (container): no member \"guid\""},
          Case{formless, "entry 2 (field): no member \"form\""},
          Case{"[]", "entry 0 (#Label): the description has no label settings"},
          Case{R"([{"type": "#Label"}])", "entry 0 (#Label): no member \"form\""},
          Case{R"([{"type": "#Label", "form": {"label_data_format": "csv",
                "label_page_format": "pt"}}])",
               "entry 0 (#Label): no member \"label_page_width\""}}) {
        // Storing the design raises nothing; the fault shows only when the description is asked
        // for.
        see(c.design);
        const testing::HttpAnswer answer = control();
        EXPECT_EQ(answer.status(), 422) << c.text;
        // Without an Accept header the body is the bare sentence, with nothing around it.
        EXPECT_EQ(answer.body(), c.text);
        // A program asks for JSON and learns which entry of which design to mend.
        const Json json =
            send("GET", "/visionControl", {{"master", "m1"}}, {{"Accept", "application/json"}})
                .json();
        EXPECT_EQ(json.at("item").at("design"), Json("L1")) << c.text;
    }
}

TEST_F(VisionTest, LeavesOutACommandThatCannotBeDescribed)
{
    // The handler has to be in place before the request, since the records are written while the
    // description is made. It goes out of scope with the test.
    auto lines = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler capture(lines, "vform");
    // Three commands fail in different ways: a left edge that is no number, an unknown kind of
    // data, and a dynamic value without an xPath. The last one is sound and has to survive them.
    see(visionDesign(field(R"({"type": "static", "value": "bad"})", R"("Stop")",
                           R"({"left": "ten", "top": 0, "width": 1, "height": 1})") +
                     field(R"({"type": "unknown"})") +
                     field(R"({"type": "dynamic", "dataScriptSelect": "NO"})") +
                     field(R"({"type": "static", "value": "good"})")));
    const std::string body = control().body();
    EXPECT_EQ(body.find("bad"), std::string::npos);
    EXPECT_NE(body.find(R"(content="good")"), std::string::npos);
    // One record for each command left out; the sound one adds none.
    EXPECT_EQ(lines->records().size(), 3u);
    EXPECT_TRUE(lines->contains("VisionControlHandler.get"));
}

TEST_F(VisionTest, RunsDataScriptsAsALabelWould)
{
    // The raw string needs the delimiter `J` because the script ends in `)"`, which would close a
    // plain one. The script turns `brot` into `BROT` and appends the job value `!`, giving
    // `BROT!`.
    see(visionDesign(field(R"J({"type": "dynamic", "dataScriptSelect": "YES", "xPath": "name",
                               "dataScript": "val = val.upper() + parms.jobGet('extra')"})J")),
        R"({"id": "L1", "name": "brot", "extra": "!"})");
    const std::string body = control().body();
    EXPECT_NE(body.find(R"(content="BROT!")"), std::string::npos) << body;
    // A value that went through a script has no `source`, even though the command names an xPath.
    EXPECT_EQ(body.find("source="), std::string::npos);
}

TEST_F(VisionTest, FallsBackToTheKeyedDataFileOfTheLabel)
{
    // Row 10 has a price and row 11 an empty one, so the same design can be tried with and without
    // a value.
    engine.designs.stored["prices"] = "nr,price\n10,4.99\n11,\n";
    const std::string design = R"([{"type": "#Label", "position": {}, "form": {
        "label_data_format": "csv", "label_data": "prices", "label_page_format": "pt",
        "label_page_width": 200, "label_page_height": 100,
        "label_key": {"type": "dynamic", "xPath": "nr", "dataScriptSelect": "NO"}}})" +
                               field(R"({"type": "dynamic", "dataScriptSelect": "NO",
                                         "xPath": "price"})") +
                               "]";
    // The values hold no price. The label key reads `nr` from them, and 10 picks the row whose
    // price is 4.99.
    see(design, R"({"id": "L1", "nr": "10"})");
    EXPECT_NE(control().body().find(R"(source="price" content="4.99")"), std::string::npos);
    // Neither the vision values nor the data file have a value: the field is left out.
    visionSet(cache, "m1", parseJson(R"({"id": "L1", "nr": "11"})"));
    EXPECT_EQ(control().body().find("<ocr"), std::string::npos);
}

TEST_F(VisionTest, AnswersNotFoundWithoutVisionValuesAndStillTakesTheNotification)
{
    // The notification is stored for a master that has no vision values yet.
    send("GET", "/visionNotify", {{"master", "m9"}, {"notification", "stop"}});
    const auto missing = control("m9");
    EXPECT_EQ(missing.status(), 404);
    EXPECT_EQ(missing.body(), "No vision data found");
    // `see` fills only m1, but it also stores design L1, which the values of m9 refer to on the
    // next line.
    see(visionDesign(""));
    visionSet(cache, "m9", parseJson(R"({"id": "L1"})"));
    // The request answered with 404 already took the notification, so it does not turn up late in
    // the first real description.
    EXPECT_EQ(control("m9").body().find("<stop"), std::string::npos);

    // An empty notification adds nothing and clears a waiting one.
    send("GET", "/visionNotify", {{"master", "m1"}, {"notification", "stop"}});
    send("GET", "/visionNotify", {{"master", "m1"}, {"notification", ""}});
    EXPECT_EQ(control().body().find("<stop"), std::string::npos);
}

TEST_F(VisionTest, NotifyStoresEveryTimeAndRefusesWhatIsNoXmlName)
{
    see(visionDesign(""));
    for (int round = 0; round < 2; ++round) {
        // The same URL twice: the second one must store again.
        EXPECT_EQ(send("GET", "/visionNotify", {{"master", "m1"}, {"notification", "halt"}}).body(),
                  "{}");
        // Each description removes the notification, so the second round passes only if the
        // identical request was carried out again and not answered from a cache.
        EXPECT_NE(control().body().find("<halt />"), std::string::npos) << round;
    }
    // Leaves `halt` waiting, so that the end of the test can tell whether a refused request
    // overwrote or cleared it.
    send("GET", "/visionNotify", {{"master", "m1"}, {"notification", "halt"}});
    for (const char* bad : {"1st", "a b", "a\"/><x", "<x/>"})
        EXPECT_EQ(send("GET", "/visionNotify", {{"master", "m1"}, {"notification", bad}}).status(),
                  400)
            << bad;
    // A POST gets an empty body and stores nothing: `halt` is still there afterwards and `other`
    // is not.
    EXPECT_EQ(send("POST", "/visionNotify", {{"master", "m1"}, {"notification", "other"}}).body(),
              "");
    const std::string body = control().body();
    EXPECT_NE(body.find("<halt />"), std::string::npos);
    EXPECT_EQ(body.find("other"), std::string::npos);
}

TEST_F(VisionTest, StatusPushesTheUrlOnTheMastersChannel)
{
    const auto answer = send("GET", "/visionStatus", {{"master", "m1"}, {"url", "http://cam/1"}});
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(answer.body(), "");
    // Without a `url` the message is pushed all the same, with an empty text in its place.
    send("POST", "/visionStatus", {{"master", "m1"}});
    const auto messages = published();
    // Asserted rather than expected, because the lines below index into the list.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].first, "m1");
    EXPECT_EQ(base::toJson(messages[0].second), R"({"vision": {"url": "http://cam/1"}})");
    EXPECT_EQ(base::toJson(messages[1].second), R"({"vision": {"url": ""}})");
}

class SecureVisionTest : public VisionTest {
protected:
    // GoogleTest builds a new fixture for each test, so the setting is on before the first request
    // here and does not reach the tests of `VisionTest`.
    SecureVisionTest() { config.set("security.secureVision", true); }
};

TEST_F(SecureVisionTest, AsksForATokenThatNoVisitorHolds)
{
    see(visionDesign(""));
    // Sent without a token and still stored, as the last line of this test shows.
    send("GET", "/visionNotify", {{"master", "m1"}, {"notification", "stop"}});
    const auto refused = control();
    EXPECT_EQ(refused.status(), 403);
    EXPECT_EQ(refused.body(), "");
    EXPECT_EQ(send("GET", "/visionStatus", {{"master", "m1"}, {"url", "u"}}).status(), 403);
    EXPECT_EQ(send("GET", "/visionControl", {{"master", "m1"}},
                   {{"Authorization", "Bearer " + token("T0e8d2c4a-6b1f-4c3d-9e7a-5f2b8c1d0e9a")}})
                  .status(),
              403);
    // The refused status request must not have pushed its URL before the token was checked.
    EXPECT_TRUE(published().empty());

    // The token may also come as a request parameter instead of an Authorization header.
    const auto allowed =
        send("POST", "/visionControl", {{"master", "m1"}, {"oauth_token", token("operator")}});
    EXPECT_EQ(allowed.status(), 200);
    EXPECT_NE(allowed.body().find("<stop />"), std::string::npos); // still waiting until now
}

} // namespace
} // namespace dravo::production
