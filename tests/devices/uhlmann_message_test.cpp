// The Uhlmann line adapter's messages without a connection: what the reader records of a
// request, the fields it becomes, and the frames the adapter writes, read back by Expat.

#include "base/error.h"
#include "base/json.h"
#include "data/xml_parser.h"
#include "devices/uhlmann/uhlmann_frames.h"
#include "devices/uhlmann/uhlmann_handler.h"
#include "devices/uhlmann/uhlmann_protocol.h"

#include <gtest/gtest.h>

namespace dravo::devices::uhlmann {
namespace {

using Entries = FieldTable::Entries;

TEST(UhlmannHandler, RecordsTheInnermostElementsInTheOrderOfTheirFirstName)
{
    struct Case {
        const char* document;
        std::optional<std::string> id;
        Entries attrs;
    };
    const std::vector<Case> cases = {
        {"<MSG ID='7'><A>1</A><B>2</B></MSG>", "7", {{"A", "1"}, {"B", "2"}}},
        {"<MSG ID='7'>\n  <A>1</A>\n\t<B>2</B>\n</MSG>", "7", {{"A", "1"}, {"B", "2"}}},
        {"<MSG ID='7'/>", "7", {}},
        {"<R><A>1</A></R>", std::nullopt, {{"A", "1"}}},
        {"<R><MSG ID='2'><A>1</A></MSG></R>", "2", {{"A", "1"}}},
        // A parent is never recorded, nor the text around its children.
        {"<MSG ID='1'><G>lead<A>1</A><B>2</B>tail</G></MSG>", "1", {{"A", "1"}, {"B", "2"}}},
        {"<MSG ID='1'><A>x</A><B/><A>y</A></MSG>", "1", {{"A", "y"}, {"B", ""}}},
        {"<MSG ID='1'><A> &amp; </A></MSG>", "1", {{"A", " & "}}},
        {"<MSG ID='1'><A><![CDATA[<b>]]>&#65;</A></MSG>", "1", {{"A", "<b>A"}}},
        {"<MSG ID='1'><A unit='kg'>t</A></MSG>", "1", {{"A", "t"}}},
        {"<msg ID='1'><A>1</A></msg>", std::nullopt, {{"A", "1"}}},
        // The message's end records an element still being collected.
        {"<R><A>x<MSG ID='1'/>y</A></R>", "1", {{"A", "x"}}},
        {"<p:MSG ID='3'><p:A>1</p:A></p:MSG>", std::nullopt, {{"p:A", "1"}}},
        {"<MSG ID='1'><A>\xc3\xa4\xe2\x82\xac</A></MSG>", "1", {{"A", "\xc3\xa4\xe2\x82\xac"}}},
    };
    for (const Case& c : cases) {
        const UhlmannHandler handler = UhlmannHandler::read(c.document);
        EXPECT_EQ(handler.id, c.id) << c.document;
        EXPECT_EQ(handler.attrs.entries(), c.attrs) << c.document;
    }
}

TEST(UhlmannHandler, RefusesBrokenDocumentsAndMessagesWithoutId)
{
    EXPECT_THROW(UhlmannHandler::read("<MSG><A>1</A></MSG>"), base::KeyError);
    EXPECT_THROW(UhlmannHandler::read("<MSG ID='1'><A>1</MSG>"), base::ParseError);
    EXPECT_THROW(UhlmannHandler::read(""), base::ParseError);
    EXPECT_THROW(UhlmannHandler::read("<MSG ID='1'/><MSG ID='2'/>"), base::ParseError);
}

TEST(UhlmannHandler, NeverLoadsAnOutsideEntity)
{
    const UhlmannHandler handler =
        UhlmannHandler::read(R"(<!DOCTYPE MSG [<!ENTITY e SYSTEM "/etc/hostname">]>)"
                             R"(<MSG ID="1"><A>&e;</A></MSG>)");
    EXPECT_EQ(handler.attrs.entries(), (Entries{{"A", ""}}));
}

base::Json entry(const char* text)
{
    return base::parseJson(text);
}

FieldTable table(Entries entries)
{
    FieldTable out;
    for (auto& [name, text] : entries)
        out.set(name, text);
    return out;
}

TEST(UhlmannRequestFields, MapRenamesAndCopiesThenDefaultsFillTheGaps)
{
    const base::Json parms = entry(R"({
        "map": {"BATCHNO": "batch", "EXP": ["expiry", "bestBefore"]},
        "defaults": {"master": "M1", "batch": "X", "count": 5, "late": true}})");
    EXPECT_EQ(
        requestFields(parms, "run-1", table({{"BATCHNO", "A1"}, {"EXP", "2025-01"}})).entries(),
        (Entries{{"runId", "run-1"},
                 {"batch", "A1"},
                 {"expiry", "2025-01"},
                 {"bestBefore", "2025-01"},
                 {"master", "M1"},
                 {"count", "5"},
                 {"late", "True"}}));
    // Unmapped elements keep their names; a line's element replaces a default and the run id.
    EXPECT_EQ(requestFields(parms, "run-1", table({{"master", "M9"}, {"runId", "r"}, {"Z", ""}}))
                  .entries(),
              (Entries{{"runId", "r"},
                       {"master", "M9"},
                       {"Z", ""},
                       {"batch", "X"},
                       {"count", "5"},
                       {"late", "True"}}));
    EXPECT_EQ(requestFields(entry(R"({"defaults": {"master": "M1"}})"), "run-1", {}).entries(),
              (Entries{{"runId", "run-1"}, {"master", "M1"}}));
}

TEST(UhlmannRequestFields, MissingSettingsAreErrors)
{
    const FieldTable one = table({{"A", "1"}});
    EXPECT_THROW(requestFields(entry(R"({"defaults": {}})"), "r", one), base::KeyError);
    EXPECT_THROW(requestFields(entry(R"({"map": {}})"), "r", {}), base::KeyError);
    EXPECT_THROW(requestFields(entry(R"({"map": {"A": 3}, "defaults": {}})"), "r", one),
                 base::TypeError);
    EXPECT_THROW(requestFields(entry(R"({"map": {"A": ["a", null]}, "defaults": {}})"), "r", one),
                 base::TypeError);
}

TEST(UhlmannRequestFields, TheLogNeverShowsTheRunId)
{
    EXPECT_EQ(maskedFields(table({{"runId", "run-4711"}, {"batch", "A1"}})),
              "runId=*****, batch=A1");
}

/// Reads a frame back with Expat, as a line server would: each element's name, attributes in
/// order and text.
struct Echo : data::ContentHandler {
    void startElement(std::string_view name, const data::XmlAttributes& attributes) override
    {
        out += "<" + std::string(name);
        for (std::size_t i = 0; i < attributes.size(); ++i)
            out += " " + std::string(attributes.name(i)) + "=" + std::string(attributes.value(i));
        out += ">";
    }
    void characters(std::string_view content) override { out += content; }
    void endElement(std::string_view name) override { out += "</" + std::string(name) + ">"; }
    std::string out;
};

std::string readBack(std::string frame)
{
    EXPECT_EQ(frame.back(), '\r');
    frame.pop_back();
    EXPECT_EQ(frame.find('\r'), std::string::npos) << "a CR inside a frame ends it early";
    Echo echo;
    data::parseXml(frame, echo);
    return echo.out;
}

TEST(UhlmannFrames, AreWrittenByteForByte)
{
    EXPECT_EQ(loginFrame("L7"), "<MSG DEV=\"L7\" ID=\"1\" TYPE=\"REQ\"> </MSG>\r");
    EXPECT_EQ(loginFrame("L7").size(), 40u);
    const std::string ok = answerFrame("L7", "42", 200, "OK");
    EXPECT_EQ(ok, "<MSG DEV=\"L7\" ID=\"42\" TYPE=\"ACK\"><ReturnCode>200</ReturnCode>"
                  "<ReturnText>OK</ReturnText></MSG>\r");
    EXPECT_EQ(ok.size(), 95u);
    EXPECT_EQ(answerFrame("L7", "9", 404, ""),
              "<MSG DEV=\"L7\" ID=\"9\" TYPE=\"ACK\"><ReturnCode>404</ReturnCode>"
              "<ReturnText /></MSG>\r");
}

TEST(UhlmannFrames, EscapeWhatWouldBreakTheXmlOrTheFrame)
{
    const std::string frame = answerFrame("L\"7&", "4<2>", 500, "a<b & c>d\r\n\"e\"");
    EXPECT_EQ(frame, "<MSG DEV=\"L&quot;7&amp;\" ID=\"4&lt;2&gt;\" TYPE=\"ACK\">"
                     "<ReturnCode>500</ReturnCode>"
                     "<ReturnText>a&lt;b &amp; c&gt;d&#13;\n\"e\"</ReturnText></MSG>\r");
    EXPECT_EQ(readBack(frame), "<MSG DEV=L\"7& ID=4<2> TYPE=ACK><ReturnCode>500</ReturnCode>"
                               "<ReturnText>a<b & c>d\r\n\"e\"</ReturnText></MSG>");
    EXPECT_EQ(readBack(loginFrame("A\rB")), "<MSG DEV=A\rB ID=1 TYPE=REQ> </MSG>");
}

} // namespace
} // namespace dravo::devices::uhlmann
