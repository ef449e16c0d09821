/*
 * Checks how ReadXmlJob turns a document into records. Each element at the label path yields one
 * record, made when the element ends, holding the paths and texts gathered up to then. The tests
 * cover what a record contains, how bytes are decoded, and what happens when the document or the
 * hook fails partway. Most go through readXml; those that count hook calls drive the reader
 * themselves, because the count must outlive the exception.
 */
#include "base/error.h"
#include "data/read_xml_job.h"
#include "records.h"

#include <gtest/gtest.h>

using namespace dravo;
using data::test::Record;

namespace {

std::vector<Record> readXml(std::string_view text, std::string labelPath = "/orders/order/")
{
    data::ReadXmlJob reader;
    reader.setLabelPath(std::move(labelPath));
    return data::test::readAll(reader, text);
}

} // namespace

TEST(XmlJob, EveryElementAtTheLabelPathIsARecord)
{
    auto records = readXml(R"(<orders date="d"><order no="1"><customer>A</customer></order>)"
                           R"(<order no="2"><customer>B</customer></order></orders>)");
    ASSERT_EQ(records.size(), 2u);
    // Attributes of enclosing elements are part of the record. The order has children but no text
    // of its own, which gives "None" and not an empty string.
    EXPECT_EQ(records[0], (Record{{"/orders/@date", "d"},
                                  {"/orders/order/", "None"},
                                  {"/orders/order/@no", "1"},
                                  {"/orders/order/customer/", "A"}}));
    EXPECT_EQ(records[1].at("/orders/order/@no"), "2");
    EXPECT_EQ(records[1].at("/orders/order/customer/"), "B");
}

TEST(XmlJob, TextJoinsAroundChildrenAndReferences)
{
    auto records = readXml("<orders>\n <order>a<x>child</x>b&amp;<![CDATA[<c>]]>&#233;</order>"
                           "<order><e/><x>1</x><x>2</x><x>3</x></order>\n</orders>");
    ASSERT_EQ(records.size(), 2u);
    // The element's own text is joined from "a", "b", the two references and the CDATA section,
    // while the text of the child x stays under its own path.
    EXPECT_EQ(records[0].at("/orders/order/"), "ab&<c>\u00e9");
    EXPECT_EQ(records[0].at("/orders/order/x/"), "child");
    EXPECT_EQ(records[1].at("/orders/order/e/"), "None");
    // Of repeated siblings the last one wins: 1, 2, then 3.
    EXPECT_EQ(records[1].at("/orders/order/x/"), "3");
}

TEST(XmlJob, RecordsSeeOnlyWhatPrecedesThem)
{
    auto records = readXml("<orders><batch><date>1.1.</date></batch><order/><order/>"
                           "<tail>t</tail></orders>");
    ASSERT_EQ(records.size(), 2u);
    for (const Record& r : records) {
        EXPECT_EQ(r.at("/orders/batch/date/"), "1.1.");
        // The tail comes after both orders have ended, so its path is missing altogether, not
        // merely empty.
        EXPECT_EQ(r.count("/orders/tail/"), 0u);
    }
    // A group without a name of its own inherits the earlier group's.
    auto grouped = readXml("<orders><g><name>N</name><order/></g><g><order/></g></orders>",
                           "/orders/g/order/");
    ASSERT_EQ(grouped.size(), 2u);
    EXPECT_EQ(grouped[1].at("/orders/g/name/"), "N");
}

TEST(XmlJob, NamesAreKeptAsWritten)
{
    // Prefixes are not resolved to their namespaces: the label path has to use the document's own
    // prefix, and xmlns appears like any other attribute.
    auto records =
        readXml(R"(<r xmlns="urn:x" xmlns:ns="urn:y"><ns:item ns:a="1"/></r>)", "/r/ns:item/");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("/r/@xmlns"), "urn:x");
    EXPECT_EQ(records[0].at("/r/ns:item/@ns:a"), "1");
}

TEST(XmlJob, EncodingsFromMarkOrDeclaration)
{
    const std::string expected = "\u00e9\u20ac";
    // The byte order mark FF FE announces little-endian UTF-16, so each ASCII character below is
    // followed by a zero byte.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("<orders><order>"))
        utf16 += std::string{c, '\0'};
    // E9 00 is U+00E9 and AC 20 is U+20AC, low byte first. The length is given because the zero
    // byte would otherwise end the string after E9.
    utf16 += std::string("\xE9\x00\xAC\x20", 4);
    for (char c : std::string("</order></orders>"))
        utf16 += std::string{c, '\0'};
    EXPECT_EQ(readXml(utf16)[0].at("/orders/order/"), expected);
    // Byte 80 is the euro sign in windows-1252 but a control character in ISO-8859-1, so a wrong
    // choice between the two would show here.
    EXPECT_EQ(readXml("<?xml version=\"1.0\" encoding=\"windows-1252\"?>"
                      "<orders><order>\xE9\x80</order></orders>")[0]
                  .at("/orders/order/"),
              expected);
    EXPECT_EQ(readXml("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                      "<orders><order>\xE9</order></orders>")[0]
                  .at("/orders/order/"),
              "\u00e9");
}

TEST(XmlJob, RecordsBeforeAFaultAreMade)
{
    data::ReadXmlJob reader;
    reader.setLabelPath("/orders/order/");
    int made = 0;
    reader.setCreateLabel([&](data::JobParser&) { ++made; });
    // The third order is never closed, so only the first two have reached the hook when the parser
    // fails.
    EXPECT_THROW(reader.parse("<orders><order>1</order><order>2</order><order>3"),
                 base::ParseError);
    EXPECT_EQ(made, 2);
    // In turn: no content, an unclosed element, a mismatched end tag, bare text, two root
    // elements, and JSON.
    for (const char* bad : {"", "<a>", "<a></b>", "text", "<a/><b/>", "{\"a\": 1}"})
        EXPECT_THROW(readXml(bad), base::ParseError) << bad;
}

TEST(XmlJob, HostileDocumentsAreRefused)
{
    std::string doc = "<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">";
    // Each entity holds ten references to the one before. From the 10 characters of a, b grows to
    // 100 and j to 10 to the power of 10, all from a very short document.
    for (char c = 'b'; c <= 'j'; ++c) {
        doc += std::string("<!ENTITY ") + c + " \"";
        for (int i = 0; i < 10; ++i)
            doc += std::string("&") + static_cast<char>(c - 1) + ";";
        doc += "\">";
    }
    doc += "]><orders><order>&j;</order></orders>";
    EXPECT_THROW(readXml(doc), base::ParseError);
    std::string external = "<!DOCTYPE o [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                           "<orders><order>&x;</order></orders>";
    // The external entity does not make the parse fail: the record is still made, but the text of
    // the file must not appear in it.
    auto records = readXml(external);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("/orders/order/").find("root"), std::string::npos);
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<a>";
    EXPECT_THROW(readXml(deep, "/a/"), base::ParseError);
}

TEST(XmlJob, HookErrorsStopTheParser)
{
    data::ReadXmlJob reader;
    reader.setLabelPath("/orders/order/");
    int made = 0;
    // An exception from the hook has to leave parse with its type unchanged, and the third order
    // must not reach the hook, so the count stays at 2.
    reader.setCreateLabel([&](data::JobParser&) {
        if (++made == 2)
            throw base::KeyError("hook");
    });
    EXPECT_THROW(reader.parse("<orders><order/><order/><order/></orders>"), base::KeyError);
    EXPECT_EQ(made, 2);
}

TEST(XmlJob, DeepNestingWithManyNamesIsRefusedBeforeItFillsTheMemory)
{
    // Every distinct path is kept whole: 40,000 names under 900 levels would hold about 72 MB
    // of paths for a file of 400 kB.
    std::string text;
    // Each level adds two characters to the path, so a name at the bottom has about 1,800 before
    // it; times 40,000 that is the 72 MB.
    for (int i = 0; i < 900; ++i)
        text += "<a>";
    // The names must differ, since a repeated path would be kept only once.
    for (int i = 0; i < 40000; ++i)
        text += "<b" + std::to_string(i) + "/>";
    // Closing every level makes the document well formed, so the refusal comes from its size and
    // not from its syntax.
    for (int i = 0; i < 900; ++i)
        text += "</a>";
    EXPECT_THROW(readXml(text, "/a/"), base::ValueError);
}
