#include "base/error.h"
#include "production/xml_tree.h"

#include <gtest/gtest.h>
#include <string>

namespace dravo::production {
namespace {

/// The serialised body of the tree that `events` build, without the declaration line.
template <class F>
std::string layout(F&& events)
{
    ReadableTreeBuilder builder;
    events(builder);
    std::string doc = serializeXml(*builder.close());
    const std::string declaration = "<?xml version='1.0' encoding='utf8'?>\n";
    EXPECT_TRUE(doc.starts_with(declaration));
    return doc.substr(declaration.size());
}

void leaf(ReadableTreeBuilder& b, const std::string& name)
{
    b.start(name);
    b.end(name);
}

TEST(ReadableTreeBuilder, LaysOutElementsOneALineWithCrLf)
{
    // A root alone, and a root that holds only text, get no whitespace at all.
    EXPECT_EQ(layout([](auto& b) { leaf(b, "a"); }), "<a />");
    EXPECT_EQ(layout([](auto& b) {
                  b.start("a");
                  b.data("42");
                  b.end("a");
              }),
              "<a>42</a>");
    // The worked example: an empty child and a child with text.
    EXPECT_EQ(layout([](auto& b) {
                  b.start("a");
                  leaf(b, "b");
                  b.start("c");
                  b.data("42");
                  b.end("c");
                  b.end("a");
              }),
              "<a>\r\n <b />\r\n <c>42</c>\r\n</a>");
    // Three levels: indented by zero, one and two spaces, each end tag of a parent on its own.
    EXPECT_EQ(layout([](auto& b) {
                  b.start("a");
                  b.start("b");
                  leaf(b, "c");
                  b.end("b");
                  b.end("a");
              }),
              "<a>\r\n <b>\r\n  <c />\r\n </b>\r\n</a>");
}

TEST(ReadableTreeBuilder, TextStopsTheLayoutInsideItsElement)
{
    // Text before the first child: no line breaks inside that element; its parent goes on.
    EXPECT_EQ(layout([](auto& b) {
                  b.start("r");
                  b.start("a");
                  b.data("t");
                  leaf(b, "x");
                  b.end("a");
                  leaf(b, "z");
                  b.end("r");
              }),
              "<r>\r\n <a>t<x /></a>\r\n <z />\r\n</r>");
    // Text after a child: the break before that child stays, later ones are not added; a
    // child without text of its own still lays its children out by its depth.
    EXPECT_EQ(layout([](auto& b) {
                  b.start("a");
                  leaf(b, "x");
                  b.data("t");
                  b.start("y");
                  leaf(b, "z");
                  b.end("y");
                  b.end("a");
              }),
              "<a>\r\n <x />t<y>\r\n  <z />\r\n </y></a>");
    // Layout data makes an element non-empty without counting as text.
    EXPECT_EQ(layout([](auto& b) {
                  b.start("a");
                  b.start("b");
                  b.data(" ", true);
                  b.end("b");
                  b.end("a");
              }),
              "<a>\r\n <b> \r\n </b>\r\n</a>");
}

TEST(ReadableTreeBuilder, RefusesUnbalancedEvents)
{
    ReadableTreeBuilder b;
    EXPECT_THROW(b.end("a"), base::ValueError);
    ReadableTreeBuilder open;
    open.start("a");
    EXPECT_THROW(open.close(), base::ValueError);
    ReadableTreeBuilder twoRoots;
    leaf(twoRoots, "a");
    EXPECT_THROW(twoRoots.start("b"), base::ValueError);
}

TEST(SerializeXml, EscapesAttributesAndTextAndKeepsUtf8)
{
    ReadableTreeBuilder b;
    b.start("v", {{"z", "1"}, {"a", "\"<&>'\r\n\t"}, {"u", "Größe €"}});
    b.data("a<b & c>d 'q' ü");
    b.end("v");
    EXPECT_EQ(serializeXml(*b.close()),
              "<?xml version='1.0' encoding='utf8'?>\n"
              "<v z=\"1\" a=\"&quot;&lt;&amp;&gt;'&#13;&#10;&#09;\" u=\"Größe €\">"
              "a&lt;b &amp; c&gt;d 'q' ü</v>");
}

TEST(IsXmlName, TellsNamesFromOtherTexts)
{
    for (const char* name : {"stop", "_x", "a-b.c", "ns:tag", "Ärger", "x1"})
        EXPECT_TRUE(isXmlName(name)) << name;
    for (const char* text : {"", "1a", "-a", "a b", "a<b", "a/", "a\"", ".a", "\xff"})
        EXPECT_FALSE(isXmlName(text)) << text;
}

} // namespace
} // namespace dravo::production
