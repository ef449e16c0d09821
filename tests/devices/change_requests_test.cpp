/*
 * Checks how request XML is read, written back and split into its header and requests, how a key
 * and a description are built from a request's fields, and how a path is matched against a
 * pattern. Most tests are tables: a row goes through one call, and its input is streamed into the
 * failure message, so a failing row can be told from its neighbours. Trees come from readXml, or
 * from the small builder below where the text needs no parsing. No state passes from one test to
 * the next.
 */
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "devices/watchfolder/change_requests.h"
#include "devices/watchfolder/event_handler.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>

using namespace dravo;
using namespace dravo::devices::watchfolder;

namespace {

/// A request element with one text field for each pair.
XmlElement request(std::vector<std::pair<std::string, std::string>> fields)
{
    // The third initialiser is the element's text. It stays empty for the root, while each child
    // gets its pair's value there.
    XmlElement r{"Request", {}, {}, {}};
    for (auto& [name, text] : fields)
        r.children.push_back(XmlElement{name, {}, text, {}});
    return r;
}

} // namespace

// A selector of 0 or null takes the whole value, a positive n the first n characters, and a
// negative n drops that many from the end: -3 leaves "A" of "ABCD", and -5 leaves nothing of "C".
// A hyphen goes in only once the key holds something, so an empty first value leaves no mark but a
// later one does. The "AB-B" row also needs parseJson to keep the order of the members, since
// sorted names would put Line first.
TEST(RouteKey, JoinsTheSelectedFieldsInTheSelectorsOrder)
{
    const XmlElement r =
        request({{"Store", "ABCD"}, {"Line", "B"}, {"Lang", "Zürich"}, {"Short", "C"}});
    struct Case {
        const char* selectors;
        const char* key;
    } cases[] = {
        {R"({})", ""},
        {R"({"Line": 0, "Store": null})", "B-ABCD"},         // the selectors' order, not the file's
        {R"({"Store": 2, "Line": 0})", "AB-B"},              // cut to two characters
        {R"({"Store": 9})", "ABCD"},                         // a shorter value stays whole
        {R"({"Lang": 2, "Store": -3})", "Zü-A"},             // characters, not bytes
        {R"({"Short": -1, "Line": 0})", "B"},                // an empty first value adds nothing
        {R"({"Store": 1, "Short": -1, "Line": 0})", "A--B"}, // an empty value further on
        {R"({"Line": 0, "Short": -5})", "B-"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(routeKey(r, base::parseJson(c.selectors)), c.key) << c.selectors;
}

TEST(RouteKey, FieldsWithoutOneTextFailTheFile)
{
    // Blank holds only spaces, and below it is refused just like the empty element.
    const XmlElement r = readXml(R"(<Request><Store code="7">12</Store><Empty/><Twice>a</Twice>
        <Twice>b</Twice><Nested><Inner>x</Inner></Nested><Blank>   </Blank></Request>)");
    // A field with attributes counts by its text.
    EXPECT_EQ(routeKey(r, base::parseJson(R"({"Store": 0})")), "12");
    // The first five rows fail because of the field: absent, empty, repeated, holding elements, or
    // blank. The last two name a good field, so there it is the selector, a string or a fraction,
    // that is refused.
    for (const char* selectors :
         {R"({"Missing": 0})", R"({"Empty": 0})", R"({"Twice": 0})", R"({"Nested": 0})",
          R"({"Blank": 0})", R"({"Store": "2"})", R"({"Store": 1.5})"})
        EXPECT_THROW(routeKey(r, base::parseJson(selectors)), base::Error) << selectors;
}

// The source maps a label to a field name, and a pair adds "label:text ", trailing space included.
// An empty label drops the colon too. A field with children gives their texts joined by spaces, so
// Pack becomes "6 box". Missing and blank fields are skipped, and so is a field whose text is "0".
// The default text appears only when no fields are asked for at all.
TEST(JobDescription, NamesTheFieldsOfTheFirstRequestThatHoldSomething)
{
    const XmlElement r = readXml(R"(<Request><X>12</X><Y>Milk</Y><Zero>0</Zero><E/>
        <W>  </W><Size unit="g">500</Size><Pack><Count>6</Count><Kind>box</Kind></Pack></Request>)");
    auto capture = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(capture, "enterprisead");
    struct Case {
        const char* source;
        const char* description;
    } cases[] = {
        {R"({})", "PWJ based job"},
        {"null", "PWJ based job"},
        {R"({"Store": "X", "": "Y"})", "Store:12 Milk "},
        {R"({"a": "Zero", "b": "E", "c": "W"})", ""}, // nothing contributes: no default
        {R"({"Weight": "Size", "Pack": "Pack"})", "Weight:500 Pack:6 box "},
        {R"({"Gone": "Missing", "Store": "X"})", "Store:12 "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jobDescription(r, base::parseJson(c.source)), c.description) << c.source;
    // Looked at once after the loop, so it shows that some row logged this, not which one.
    EXPECT_TRUE(capture->contains("Description build"));
}

// An encoding name the reader doesn't know, such as no-such-code, does not fail the file: the
// bytes are then read as UTF-8.
TEST(ReadXml, ReadsEachEncodingAndFallsBackToUtf8)
{
    const std::string utf16 = [] {
        std::string out = "\xff\xfe"; // little-endian, with its mark
        // A zero byte after each character gives little-endian UTF-16 for code points below 256,
        // so \xe4 becomes E4 00, which is U+00E4.
        for (char c : std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>\xe4</a>"))
            out += std::string{c, '\0'};
        return out;
    }();
    struct Case {
        // A std::string, because the UTF-16 row is full of zero bytes and a plain C string would
        // end at the first.
        std::string bytes;
        const char* text;
    } cases[] = {
        {"<a>Gr\xc3\xbc\xc3\x9f</a>", "Grüß"},
        {"\xef\xbb\xbf<a>\xc3\xa4</a>", "ä"}, // UTF-8 with a byte-order mark
        {utf16, "ä"},
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80 \xe4</a>", "€ ä"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe4</a>", "ä"},
        // Declared US-ASCII, written as UTF-8.
        {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>\xc3\x81</a>", "Á"},
        {"<?xml version=\"1.0\" encoding=\"no-such-code\"?><a>\xc3\xa4</a>", "ä"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readXml(c.bytes).text, c.text) << c.bytes;
    // The byte 0xFF can't occur in UTF-8, so the third row has no encoding to fall back on.
    for (const char* bad : {"not xml", "<a><b></a>", "<a>\xff</a>", ""})
        EXPECT_THROW(readXml(bad), base::ParseError) << bad;
}

TEST(ReadXml, LoadsNoExternalEntity)
{
    const std::string secret = ::testing::TempDir() + "/dravo-entity-secret.txt";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the parser runs. Without a readable file the check below would pass even if the entity were
    // loaded.
    std::ofstream(secret) << "SECRET";
    const XmlElement root =
        readXml("<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + secret + "\">]><a>x&e;y</a>");
    // Only the absence of the file's content is required; what stands between x and y is left
    // open.
    EXPECT_EQ(root.text.find("SECRET"), std::string::npos);
    std::remove(secret.c_str());
}

TEST(WriteXml, WritesBackWhatWasReadWithAttributesPrefixesAndEscapes)
{
    const std::string in =
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?>"
        "<p:Root xmlns:p=\"urn:x\" a=\"1 &amp; &quot;2&quot;\" b='&#9;'>"
        "<!-- dropped --><p:Item n=\"x\">  A &lt;&gt; &amp; \xe4&#13;B  </p:Item>"
        "<Empty/><Item2>one<i>two</i></Item2></p:Root>";
    const XmlElement root = readXml(in);
    const std::string out = writeXml(root);
    // The output is UTF-8 whatever the input declared, so the single byte \xe4 comes back as two.
    // Text loses its outer spaces, and an empty element gets a start and an end tag. The tab in
    // the attribute and the carriage return must stay character references, since an XML parser
    // turns a raw tab there into a space and a raw carriage return into a line feed.
    EXPECT_EQ(out, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                   "<p:Root xmlns:p=\"urn:x\" a=\"1 &amp; &quot;2&quot;\" b=\"&#9;\">"
                   "<p:Item n=\"x\">A &lt;&gt; &amp; \xc3\xa4&#13;B</p:Item><Empty></Empty>"
                   "<Item2>one<i>two</i></Item2></p:Root>");
    // A second pass must change nothing, which shows that the first output is already in its final
    // form.
    const XmlElement again = readXml(out);
    EXPECT_EQ(writeXml(again), out);
    EXPECT_EQ(again.children[0].text, "A <> & \xc3\xa4\rB");
}

TEST(ChangeRequests, TakesTheHeaderAndTheRequestsOfTheOneList)
{
    const XmlElement one = readXml("<BQNData v='1'><Other/><ChangeRequests><Header><Shop>7</Shop>"
                                   "</Header><Requests><Request><Id>1</Id></Request><Note/>"
                                   "</Requests></ChangeRequests></BQNData>");
    // The requests are reached through pointers, and the tree they were taken from stays alive in
    // a named variable until the document is built.
    const ChangeRequests parts = changeRequests(one);
    ASSERT_EQ(parts.requests.size(), 1u);
    EXPECT_EQ(parts.requests[0]->children[0].text, "1");
    // The document is built anew around the header and requests, so the root's attribute, Other
    // and Note are gone.
    EXPECT_EQ(writeXml(jobDocument(parts.headers, parts.requests)),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<BQNData><ChangeRequests><Header>"
              "<Shop>7</Shop></Header><Requests><Request><Id>1</Id></Request></Requests>"
              "</ChangeRequests></BQNData>");

    // In order: a wrong root name, no header, no request, two request lists, and a second
    // ChangeRequests, which is refused even though it is empty.
    for (const char* bad : {
             "<Data><ChangeRequests><Header/><Requests><Request/></Requests></ChangeRequests></"
             "Data>",
             "<BQNData><ChangeRequests><Requests><Request/></Requests></ChangeRequests></BQNData>",
             "<BQNData><ChangeRequests><Header/><Requests/></ChangeRequests></BQNData>",
             "<BQNData><ChangeRequests><Header/><Requests><Request/></Requests><Requests>"
             "<Request/></Requests></ChangeRequests></BQNData>",
             "<BQNData><ChangeRequests><Header/><Requests><Request/></Requests></ChangeRequests>"
             "<ChangeRequests/></BQNData>",
         })
        EXPECT_THROW(changeRequests(readXml(bad)), base::Error) << bad;
}

TEST(GlobMatch, ComparesFromTheEndIgnoringCase)
{
    struct Case {
        const char* path;
        const char* pattern;
        bool match;
    } cases[] = {
        {"/in/a.xml", "*.xml", true},       {"/in/A.XML", "*.xml", true},
        {"/in/.hidden.xml", "*.xml", true}, {"/in/a.xml.part", "*.xml", false},
        {"/in/b1.xml", "b?.xml", true},     {"/in/b12.xml", "b?.xml", false},
        {"/in/c.xml", "[a-c].XML", true},   {"/in/d.xml", "[a-c].xml", false},
        {"/x/in/a.xml", "in/*.xml", true},  {"/x/out/a.xml", "in/*.xml", false},
        {"/in/a\\b.xml", "a\\b.xml", true}, // a backslash is no escape
        {"/in/a.xml", "/in/*.xml", true},   {"/x/in/a.xml", "/in/*.xml", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(globMatch(c.path, c.pattern), c.match) << c.path << " " << c.pattern;
}
