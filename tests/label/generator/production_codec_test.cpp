/*
 * Turns production arguments and results into bytes and back, and requires that nothing is lost on
 * the way: optional parts, binary text, exact reals and the order of JSON members. Values are
 * compared with their own equality, and JSON objects also by their written form, which is
 * stricter. The last test damages good encodings and expects a ValueError rather than a partly
 * filled value.
 */
#include "base/error.h"
#include "label/generator/production_codec.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace dravo;
using base::Json;
using base::JsonObject;
using label::ProduceArgs;
using label::ProduceResult;

namespace {

/// Json's own comparison takes 1 and 1.0 as equal and ignores member order; the written form
/// tells them apart.
std::string written(const JsonObject& object)
{
    return base::toJson(Json(object));
}

TEST(ProductionCodec, ArgumentsArriveWhole)
{
    // The keys are out of alphabetical order, so sorting them on the way would show. The values
    // set an integer beside a real of equal value, a number too large for 64 bits, a null and text
    // that is not ASCII.
    JsonObject parms{{"b", 1},
                     {"a", 1.0},
                     {"big", Json(base::BigInteger{"123456789012345678901234567890"})},
                     {"list", Json(base::JsonArray{Json(), true, "t\xc3\xa4xt"})}};
    // The length is given because the constructor would otherwise stop at the NUL and keep only
    // the first 8 bytes.
    const std::string binary("id;name\n\0\xff\xfe;x\n", 13);
    // The cases vary which optional parts are present and include negative numbers, an empty
    // string and reals such as 0.1 and 1e300, which must come back exactly equal.
    struct Case {
        const char* name;
        ProduceArgs args;
    } cases[] = {
        {"defaults", {}},
        {"design data file", {.id = "design-1", .data = label::DesignDataFile{}, .count = -1}},
        {"one record", {.id = "design-1", .data = label::DesignDataFile{}, .record = 7}},
        {"empty data", {.code = "[]", .data = std::string()}},
        {"binary data and parameters",
         {.data = binary, .jobParms = parms, .userId = "user@example.org"}},
        {"previews of the first label",
         {.previewSize = {{100, 100}, {400, 300}}, .previewViewport = std::nullopt, .count = 0}},
        {"previews of an area",
         {.previewSize = {{1, 2}}, .previewViewport = pdf::Viewport{1.5, -2, 1e300, 0.1}}},
    };
    for (const Case& c : cases) {
        const ProduceArgs back = label::decodeArgs(label::encodeArgs(c.args));
        EXPECT_EQ(back, c.args) << c.name;
        // The equality above would miss a changed member order or 1 turned into 1.0, so
        // parameters, where there are any, are compared as text too.
        if (c.args.jobParms) {
            EXPECT_EQ(written(*back.jobParms), written(*c.args.jobParms)) << c.name;
        }
    }
    // Without data, with the design's data file and with empty data are three productions.
    EXPECT_NE(label::encodeArgs({}), label::encodeArgs({.data = label::DesignDataFile{}}));
    EXPECT_NE(label::encodeArgs({}), label::encodeArgs({.data = std::string()}));
}

TEST(ProductionCodec, ResultsArriveWhole)
{
    ProduceResult result;
    // 11 bytes: nine up to the line break, then a NUL and a byte that is not valid UTF-8 on its
    // own.
    result.pdf = std::string("%PDF-1.4\n\0\x80", 11);
    result.pageCount = 12;
    result.records = 40;
    result.preview = pdf::PreviewList{"data:image/png;base64,AAAA", std::nullopt};
    result.labelPos = pdf::Viewport{0, 0, 283.46456692913387, 141.73228346456693};
    JsonObject labels;
    // The pages run from 8 to 11 because sorting the keys as text would put "10" and "11" before
    // "8".
    for (int page = 8; page <= 11; ++page)
        labels.set(std::to_string(page), Json(JsonObject{{"target", "4711"}, {"xSize", 232}}));
    // NaN is not equal to itself, so this result is compared field by field and its jobMeta
    // through the written form.
    result.jobMeta =
        JsonObject{{"type", "ESL"}, {"labels", Json(std::move(labels))}, {"nan", std::nan("")}};
    const ProduceResult back = label::decodeResult(label::encodeResult(result));
    EXPECT_EQ(back.pdf, result.pdf);
    EXPECT_EQ(back.pageCount, 12);
    EXPECT_EQ(back.records, 40);
    EXPECT_EQ(back.preview, result.preview);
    EXPECT_EQ(back.labelPos, result.labelPos);
    // "10" stays after "9", and the reals are the same bits.
    EXPECT_EQ(written(back.jobMeta), written(result.jobMeta));
    // A default result, with none of its optional parts set, must stay a default result.
    EXPECT_EQ(label::decodeResult(label::encodeResult({})), ProduceResult{});

    // Why a design cannot be drawn, with and without the entry and design it names.
    for (const label::DesignFaultReport& fault :
         {label::DesignFaultReport{.reason = R"(align: no alignment "C")",
         .design = "d-1",
         .item = label::DesignItem{3, "field"}},
          label::DesignFaultReport{.reason = "a page needs a positive size"}}) {
        // The fault travels beside the pdf text, and neither replaces the other.
        const ProduceResult failed{.pdf = "report", .designFault = fault};
        EXPECT_EQ(label::decodeResult(label::encodeResult(failed)), failed);
    }
    // Refused for now: what was all in use.
    const ProduceResult refused{.pdf = "busy", .refusal = "All interpreters are in use."};
    EXPECT_EQ(label::decodeResult(label::encodeResult(refused)), refused);
}

TEST(ProductionCodec, DamagedBytesAreRefused)
{
    const std::string args = label::encodeArgs({.code = "[]", .jobParms = JsonObject{{"a", 1}}});
    const std::string result = label::encodeResult({.pdf = "x", .jobMeta = {{"a", 1}}});
    // Every proper prefix is tried, from no bytes at all to all but the last, so the decoder has
    // to notice the end of input in the middle of any field.
    for (std::size_t cut = 0; cut < args.size(); ++cut)
        EXPECT_THROW(label::decodeArgs(args.substr(0, cut)), base::ValueError) << cut;
    for (std::size_t cut = 0; cut < result.size(); ++cut)
        EXPECT_THROW(label::decodeResult(result.substr(0, cut)), base::ValueError) << cut;
    // A complete message followed by one more byte is refused too: the decoder must use up its
    // input.
    EXPECT_THROW(label::decodeArgs(args + "x"), base::ValueError);
    // Works on a copy whose first byte is overwritten with a tag the decoder does not accept.
    std::string badTag = args;
    badTag[0] = 7;
    EXPECT_THROW(label::decodeArgs(badTag), base::ValueError);
}

} // namespace
