/*
 * Checks XML escaping in two ways: by parsing escaped strings back and by comparing the exact
 * output. The round trip puts one string into both the attribute and the content of a single
 * element, so both escaping modes must restore it. The second test fixes which characters become
 * references under given settings, and that the appending form keeps what the string already held.
 */
#include "data/xml_parser.h"
#include "data/xml_writer.h"

#include <gtest/gtest.h>
#include <string>

using namespace dravo;

namespace {

/// What a conforming reader makes of one element's attribute `v` and its content.
struct ReadBack : data::ContentHandler {
    std::string attribute, content;
    void startElement(std::string_view, const data::XmlAttributes& attrs) override
    {
        for (std::size_t i = 0; i < attrs.size(); ++i)
            if (attrs.name(i) == "v")
                attribute = attrs.value(i);
    }
    // Appends because a parser may deliver one run of text in several calls.
    void characters(std::string_view text) override { content += text; }
    void endElement(std::string_view) override {}
};

} // namespace

TEST(XmlWriter, TextAndAttributesReadBackAsTheyWereWhateverTheyHold)
{
    // XML readers turn a bare carriage return into a line feed, and tabs or line feeds in an
    // attribute into spaces, so these samples survive only when written as references.
    const std::string texts[] = {
        "",
        "plain",
        "a < b && c > d",
        R"(say "hi" & 'bye')",
        "line\r\nbreak\rend\n",
        "\ttabbed\t",
        "Größe € ✓",
        "]]> and &amp; stay text",
        "<x/>&#13;",
    };
    for (const std::string& text : texts) {
        const std::string document = "<e v=\"" + data::xmlEscaped(text, data::kXmlAttribute) +
                                     "\">" + data::xmlEscaped(text) + "</e>";
        ReadBack read;
        data::parseXml(document, read);
        EXPECT_EQ(read.attribute, text) << document;
        EXPECT_EQ(read.content, text) << document;
    }
}

TEST(XmlWriter, WritesTheReferencesItsEscapingNames)
{
    struct Case {
        data::XmlEscaping escaping;
        std::string written;
    };
    const std::string text = "&<>\"\r\t\n'";
    // The third case overrides two fields: the quote becomes a reference, the carriage return
    // stays raw, and tab and line feed keep the text defaults.
    const Case cases[] = {
        {data::kXmlText, "&amp;&lt;&gt;\"&#13;\t\n'"},
        {data::kXmlAttribute, "&amp;&lt;&gt;&quot;&#13;&#9;&#10;'"},
        {{.quote = "&quot;", .carriageReturn = "\r"}, "&amp;&lt;&gt;&quot;\r\t\n'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(data::xmlEscaped(text, c.escaping), c.written);

    std::string out = "<a>";
    data::appendXmlEscaped(out, "x&y");
    EXPECT_EQ(out, "<a>x&amp;y");
}
