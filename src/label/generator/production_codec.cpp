/*
 * Turns a production's arguments and its result into one flat string of bytes and back. The encode
 * functions append field after field through `ByteWriter`, and the decode functions read them
 * through `ByteReader`, which moves one position forward. Nothing in the bytes names a field, so
 * both sides of a pair must list the fields in the same order and width; a field added to one side
 * alone shifts what follows it. Optional values have a flag byte in front, lists a count, variants
 * and JSON values a tag. Each decode function finishes with `end`, so leftover bytes count as
 * damage too.
 */
#include "label/generator/production_codec.h"

#include "base/error.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace dravo::label {

using base::Json;
using base::JsonObject;

namespace {

/// Appends fixed-width numbers in little-endian order and texts with their length first.
class ByteWriter {
public:
    void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
    // Shifting makes the byte order independent of the machine: 258 (0x0102) becomes the bytes 02
    // 01 00 00 00 00 00 00.
    void u64(std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            u8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    // The bit pattern is sent rather than decimal digits, so nothing is rounded, and negative zero
    // and NaN survive.
    void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
    void flag(bool v) { u8(v ? 1 : 0); }
    // The length in front lets the text hold zero bytes or any other value without escaping: "ab"
    // takes ten bytes, eight for the length 2 and two for the letters.
    void text(std::string_view v)
    {
        u64(v.size());
        out_.append(v);
    }
    // A missing text is the single byte 0, while an empty one is the byte 1 and a length of 0, so
    // the two stay distinct.
    void optionalText(const std::optional<std::string>& v)
    {
        flag(v.has_value());
        if (v)
            text(*v);
    }
    void viewport(const pdf::Viewport& v)
    {
        f64(v.x0);
        f64(v.y0);
        f64(v.x1);
        f64(v.y1);
    }
    void json(const Json& v);
    void object(const JsonObject& v)
    {
        u64(v.size());
        for (const auto& [key, value] : v) {
            text(key);
            json(value);
        }
    }

    // Moves the buffer out, so the writer is finished after this call.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

/// Reads what `ByteWriter` wrote; ValueError when the bytes end early or hold a bad tag.
class ByteReader {
public:
    explicit ByteReader(std::string_view in) : in_(in) {}

    std::uint8_t u8()
    {
        need(1);
        return static_cast<std::uint8_t>(in_[pos_++]);
    }
    std::uint64_t u64()
    {
        need(8);
        std::uint64_t v = 0;
        // The cast to an unsigned byte comes before widening; where `char` is signed, a byte such
        // as 0xFF would otherwise count as negative and disturb the higher bits.
        for (int i = 0; i < 8; ++i)
            v |= std::uint64_t{static_cast<std::uint8_t>(in_[pos_ + i])} << (8 * i);
        pos_ += 8;
        return v;
    }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    double f64() { return std::bit_cast<double>(u64()); }
    bool flag()
    {
        // The writer makes only 0 and 1, so another value means that the reader is out of step or
        // the bytes are damaged.
        const std::uint8_t v = u8();
        if (v > 1)
            fail("a flag");
        return v == 1;
    }
    std::string text()
    {
        const std::uint64_t size = u64();
        // Checked before the text is taken, because `substr` would silently shorten a text that
        // runs past the end.
        need(size);
        std::string v(in_.substr(pos_, size));
        pos_ += size;
        return v;
    }
    std::optional<std::string> optionalText()
    {
        if (!flag())
            return std::nullopt;
        return text();
    }
    pdf::Viewport viewport()
    {
        pdf::Viewport v;
        v.x0 = f64();
        v.y0 = f64();
        v.x1 = f64();
        v.y1 = f64();
        return v;
    }
    // The writer widens every `int` to 64 bits; the range check keeps a damaged value from being
    // cut down to a plausible small number.
    int int32()
    {
        const std::int64_t v = i64();
        if (v < INT32_MIN || v > INT32_MAX)
            fail("a count");
        return static_cast<int>(v);
    }
    /// A count of items that each take at least one byte, so that a damaged count fails here
    /// instead of reserving memory.
    std::uint64_t count()
    {
        // With 40 bytes left, a count of 1000 fails at once. Passing proves only that one byte for
        // each item is there; the items' own reads still check the rest.
        const std::uint64_t n = u64();
        need(n);
        return n;
    }
    Json json(int depth = 0);
    JsonObject object(int depth = 0)
    {
        JsonObject v;
        for (std::uint64_t n = count(); n > 0; --n) {
            std::string key = text();
            // Members are set in the order read, which keeps the writer's order. Their values lie
            // one level deeper than the object itself.
            v.set(std::move(key), json(depth + 1));
        }
        return v;
    }

    void end() const
    {
        if (pos_ != in_.size())
            throw base::ValueError("production bytes: trailing data");
    }
    [[noreturn]] void fail(std::string_view what) const
    {
        throw base::ValueError("production bytes: bad " + std::string(what) + " at offset " +
                               std::to_string(pos_));
    }

private:
    void need(std::uint64_t n) const
    {
        // `pos_` never passes the end, so the subtraction cannot wrap. Writing it as `pos_ + n >
        // size` could overflow for a huge damaged `n` and let it through.
        if (n > in_.size() - pos_)
            throw base::ValueError("production bytes: cut short at offset " + std::to_string(pos_));
    }

    std::string_view in_;
    std::size_t pos_ = 0;
};

// The values are the tag bytes themselves, from 0 for `Null` to 8 for `Object`. A new kind needs a
// tag here and a case in both `json` functions.
enum JsonTag : std::uint8_t { Null, False, True, Integer, BigInteger, Real, Text, Array, Object };

void ByteWriter::json(const Json& v)
{
    switch (v.kind()) {
    case Json::Kind::Null:
        u8(Null);
        return;
    case Json::Kind::Boolean:
        u8(v.asBool() ? True : False);
        return;
    case Json::Kind::Integer:
        // A big integer travels as its text because `i64` has room for 64 bits only; its own tag
        // lets the reader build the same kind of number again.
        if (v.isBigInt()) {
            u8(BigInteger);
            text(v.integerText());
        } else {
            u8(Integer);
            i64(v.asInt());
        }
        return;
    case Json::Kind::Real:
        u8(Real);
        f64(v.asReal());
        return;
    case Json::Kind::Text:
        u8(Text);
        text(v.text());
        return;
    case Json::Kind::Array:
        u8(Array);
        u64(v.size());
        for (const Json& item : v.items())
            json(item);
        return;
    case Json::Kind::Object:
        u8(Object);
        object(v.members());
        return;
    }
}

Json ByteReader::json(int depth)
{
    // The writer nests no deeper than the JSON reader allows; more is damage.
    if (depth > 1024)
        fail("nesting");
    switch (u8()) {
    case Null:
        return Json();
    case False:
        return Json(false);
    case True:
        return Json(true);
    case Integer:
        return Json(i64());
    case BigInteger:
        return Json(base::BigInteger{text()});
    case Real:
        return Json(f64());
    case Text:
        return Json(text());
    case Array: {
        base::JsonArray items;
        for (std::uint64_t n = count(); n > 0; --n)
            items.push_back(json(depth + 1));
        return Json(std::move(items));
    }
    case Object:
        // The depth is passed on unchanged, since `object` adds the one level for its members; the
        // array case above adds it itself.
        return Json(object(depth));
    default:
        fail("value tag");
    }
}

enum DataTag : std::uint8_t { NoData, DesignData, Bytes };

void writeData(ByteWriter& w, const JobDataArg& data)
{
    if (std::holds_alternative<NoJobData>(data)) {
        w.u8(NoData);
    } else if (std::holds_alternative<DesignDataFile>(data)) {
        w.u8(DesignData);
    } else {
        // Empty job data still gets this tag, followed by a length of 0, so it does not turn into
        // `NoData` on the way.
        w.u8(Bytes);
        w.text(std::get<std::string>(data));
    }
}

JobDataArg readData(ByteReader& r)
{
    switch (r.u8()) {
    case NoData:
        return NoJobData{};
    case DesignData:
        return DesignDataFile{};
    case Bytes:
        return r.text();
    default:
        r.fail("data tag");
    }
}

} // namespace

std::string encodeArgs(const ProduceArgs& args)
{
    ByteWriter w;
    w.optionalText(args.code);
    w.optionalText(args.id);
    writeData(w, args.data);
    // The flag keeps missing parameters apart from an empty object, which is written as a count of
    // 0.
    w.flag(args.jobParms.has_value());
    if (args.jobParms)
        w.object(*args.jobParms);
    w.u64(args.previewSize.size());
    for (const pdf::PreviewSize& size : args.previewSize) {
        w.i64(size.maxWidth);
        w.i64(size.maxHeight);
    }
    w.flag(args.previewViewport.has_value());
    if (args.previewViewport)
        w.viewport(*args.previewViewport);
    w.i64(args.count);
    w.i64(args.record);
    w.optionalText(args.userId);
    return w.take();
}

ProduceArgs decodeArgs(std::string_view bytes)
{
    ByteReader r(bytes);
    ProduceArgs args;
    args.code = r.optionalText();
    args.id = r.optionalText();
    args.data = readData(r);
    if (r.flag())
        args.jobParms = r.object();
    for (std::uint64_t n = r.count(); n > 0; --n) {
        pdf::PreviewSize size;
        size.maxWidth = r.int32();
        size.maxHeight = r.int32();
        args.previewSize.push_back(size);
    }
    // A fresh `ProduceArgs` already holds the viewport (0, 0, 0, 0), which asks for the whole
    // page. Without the reset, a sender's empty viewport, which asks for the first label, would
    // arrive as that default.
    args.previewViewport.reset();
    if (r.flag())
        args.previewViewport = r.viewport();
    args.count = r.int32();
    args.record = r.int32();
    args.userId = r.optionalText();
    r.end();
    return args;
}

std::string encodeResult(const ProduceResult& result)
{
    ByteWriter w;
    w.optionalText(result.pdf);
    w.i64(result.pageCount);
    w.flag(result.preview.has_value());
    if (result.preview) {
        w.u64(result.preview->size());
        // A size that failed keeps its place as an empty entry, so the pictures still match the
        // sizes asked by position.
        for (const std::optional<std::string>& picture : *result.preview)
            w.optionalText(picture);
    }
    w.flag(result.labelPos.has_value());
    if (result.labelPos)
        w.viewport(*result.labelPos);
    w.object(result.jobMeta);
    w.i64(result.records);
    // The order here is that of `decodeResult`, not of the struct, which declares the fault before
    // the preview.
    w.flag(result.designFault.has_value());
    if (const auto& fault = result.designFault) {
        w.text(fault->reason);
        w.optionalText(fault->design);
        w.flag(fault->item.has_value());
        if (fault->item) {
            w.u64(fault->item->index);
            w.text(fault->item->kind);
        }
    }
    w.optionalText(result.refusal);
    return w.take();
}

ProduceResult decodeResult(std::string_view bytes)
{
    ByteReader r(bytes);
    ProduceResult result;
    result.pdf = r.optionalText();
    result.pageCount = r.int32();
    if (r.flag()) {
        result.preview.emplace();
        for (std::uint64_t n = r.count(); n > 0; --n)
            result.preview->push_back(r.optionalText());
    }
    if (r.flag())
        result.labelPos = r.viewport();
    result.jobMeta = r.object();
    result.records = r.int32();
    if (r.flag()) {
        DesignFaultReport& fault = result.designFault.emplace();
        fault.reason = r.text();
        fault.design = r.optionalText();
        // The braces below fix the order of evaluation from left to right, so the index is read
        // before the kind, as written. Parentheses would leave that order open.
        if (r.flag())
            fault.item = DesignItem{r.u64(), r.text()};
    }
    result.refusal = r.optionalText();
    r.end();
    return result;
}

} // namespace dravo::label
