/*
 * Turns a Json value into text, appended to a string the caller owns. toJson and appendJson lead
 * to a short-lived Writer, which walks the value recursively and passes the nesting level down for
 * indentation, while free functions write reals and strings. When a value is refused by an
 * exception, the text written before it stays in the string.
 */
#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace dravo::base {

namespace {

const char kHex[] = "0123456789abcdef";

void appendEscapedUnit(std::string& out, unsigned unit)
{
    char buf[6] = {'\\',
                   'u',
                   kHex[(unit >> 12) & 15],
                   kHex[(unit >> 8) & 15],
                   kHex[(unit >> 4) & 15],
                   kHex[unit & 15]};
    out.append(buf, 6);
}

void appendReal(std::string& out, double d, const JsonWriteOptions& options)
{
    if (!std::isfinite(d)) {
        if (!options.allowNan)
            throw ValueError("a non-finite number cannot be written as JSON");
        out += std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
        return;
    }
    if (options.reals == JsonWriteOptions::Reals::Positional) {
        out += realText(d);
        return;
    }
    // The shortest form that reads back to the same double needs at most 24 characters, so it
    // fits. 1e22 comes out as "1e+22", and its "e" already marks it as real.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    out += s;
    // A real stays a real when read back: 1.0 is written "1.0", never "1".
    if (s.find_first_of(".e") == std::string_view::npos)
        out += ".0";
}

class Writer {
public:
    Writer(std::string& out, const JsonWriteOptions& opt) : out_(out), opt_(opt) {}

    // level is the depth of the line the value starts on; containers indent their content one
    // deeper and close at level. Nesting in the value becomes recursion here.
    void write(const Json& v, int level)
    {
        switch (v.kind()) {
        case Json::Kind::Null:
            out_ += "null";
            return;
        case Json::Kind::Boolean:
            out_ += v.asBool() ? "true" : "false";
            return;
        case Json::Kind::Integer: {
            if (v.isBigInt()) {
                out_ += v.integerText();
                return;
            }
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.asInt());
            out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
            return;
        }
        case Json::Kind::Real:
            appendReal(out_, v.asReal(), opt_);
            return;
        case Json::Kind::Text:
            appendJsonString(out_, v.text(), opt_.ensureAscii);
            return;
        case Json::Kind::Array:
            array(v.items(), level);
            return;
        case Json::Kind::Object:
            object(v.members(), level);
            return;
        }
    }

private:
    // Needs an indent of zero or more, since the cast would turn a negative product into a huge
    // count. Indent 2 at level 3 gives six spaces.
    void newline(int level)
    {
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(level * opt_.indent), ' ');
    }

    void separator(int level)
    {
        if (opt_.indent < 0) {
            out_ += ", ";
        } else {
            out_.push_back(',');
            newline(level);
        }
    }

    void array(const JsonArray& a, int level)
    {
        if (a.empty()) {
            out_ += "[]";
            return;
        }
        out_.push_back('[');
        if (opt_.indent >= 0)
            newline(level + 1);
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i)
                separator(level + 1);
            write(a[i], level + 1);
        }
        if (opt_.indent >= 0)
            newline(level);
        out_.push_back(']');
    }

    void object(const JsonObject& o, int level)
    {
        if (o.empty()) {
            out_ += "{}";
            return;
        }
        // Pointers let the sort leave the const object alone and copy no member.
        std::vector<const JsonObject::Member*> order;
        order.reserve(o.size());
        for (const auto& m : o)
            order.push_back(&m);
        if (opt_.sortKeys)
            std::sort(order.begin(), order.end(),
                      [](auto* a, auto* b) { return a->first < b->first; });
        out_.push_back('{');
        if (opt_.indent >= 0)
            newline(level + 1);
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i)
                separator(level + 1);
            appendJsonString(out_, order[i]->first, opt_.ensureAscii);
            out_ += ": ";
            write(order[i]->second, level + 1);
        }
        if (opt_.indent >= 0)
            newline(level);
        out_.push_back('}');
    }

    // Both references must outlive the Writer.
    std::string& out_;
    const JsonWriteOptions& opt_;
};

} // namespace

void appendJsonString(std::string& out, std::string_view text, bool ensureAscii)
{
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass for a control
        // character in the test below.
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            ++i;
            continue;
        case '\\':
            out += "\\\\";
            ++i;
            continue;
        case '\n':
            out += "\\n";
            ++i;
            continue;
        case '\r':
            out += "\\r";
            ++i;
            continue;
        case '\t':
            out += "\\t";
            ++i;
            continue;
        case '\b':
            out += "\\b";
            ++i;
            continue;
        case '\f':
            out += "\\f";
            ++i;
            continue;
        default:
            break;
        }
        if (c < 0x20 || (ensureAscii && c == 0x7f)) {
            appendEscapedUnit(out, c);
            ++i;
            continue;
        }
        if (c < 0x80 || !ensureAscii) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t n = utf8SequenceLength(text.substr(i));
        // Only one byte is skipped, so decoding resumes at the very next byte and each invalid
        // byte gets its own replacement.
        if (n == 0) {
            appendEscapedUnit(out, 0xFFFD); // invalid byte: written as the replacement character
            ++i;
            continue;
        }
        char32_t cp = decodeUtf8(text.substr(i, n));
        if (cp >= 0x10000) {
            cp -= 0x10000;
            appendEscapedUnit(out, 0xD800 + static_cast<unsigned>(cp >> 10));
            appendEscapedUnit(out, 0xDC00 + static_cast<unsigned>(cp & 0x3FF));
        } else {
            appendEscapedUnit(out, static_cast<unsigned>(cp));
        }
        i += n;
    }
    out.push_back('"');
}

void appendJson(std::string& out, const Json& value, const JsonWriteOptions& options)
{
    // The mark lands where the value starts, so it opens the text only if out was empty.
    if (options.byteOrderMark)
        out += "\xEF\xBB\xBF";
    Writer(out, options).write(value, 0);
}

std::string toJson(const Json& value, const JsonWriteOptions& options)
{
    std::string out;
    appendJson(out, value, options);
    return out;
}

} // namespace dravo::base
