#include "base/json.h"

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace dravo::base {

namespace {

// Objects with fewer members are searched front to back; the list is faster than a hash there.
constexpr std::size_t kIndexThreshold = 16;

} // namespace

// ---- JsonObject -------------------------------------------------------------------------------

JsonObject::JsonObject(std::initializer_list<Member> members)
{
    for (const Member& m : members)
        set(m.first, m.second);
}

JsonObject::JsonObject(const JsonObject& other) : members_(other.members_) {}

JsonObject& JsonObject::operator=(const JsonObject& other)
{
    if (this != &other) {
        members_ = other.members_;
        dropIndex();
    }
    return *this;
}

JsonObject::~JsonObject() = default;

std::ptrdiff_t JsonObject::indexOf(std::string_view key) const
{
    if (members_.size() < kIndexThreshold) {
        for (std::size_t i = 0; i < members_.size(); ++i)
            if (members_[i].first == key)
                return static_cast<std::ptrdiff_t>(i);
        return -1;
    }
    if (!index_) {
        index_ = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        index_->reserve(members_.size() * 2);
        for (std::size_t i = 0; i < members_.size(); ++i)
            index_->emplace(members_[i].first, i);
    }
    auto it = index_->find(std::string(key));
    return it == index_->end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
}

const Json* JsonObject::find(std::string_view key) const
{
    std::ptrdiff_t i = indexOf(key);
    return i < 0 ? nullptr : &members_[static_cast<std::size_t>(i)].second;
}

Json* JsonObject::find(std::string_view key)
{
    std::ptrdiff_t i = indexOf(key);
    return i < 0 ? nullptr : &members_[static_cast<std::size_t>(i)].second;
}

Json& JsonObject::set(std::string key, Json value)
{
    if (Json* existing = find(key)) {
        *existing = std::move(value);
        return *existing;
    }
    if (index_)
        index_->emplace(key, members_.size());
    members_.emplace_back(std::move(key), std::move(value));
    return members_.back().second;
}

Json& JsonObject::operator[](std::string_view key)
{
    if (Json* existing = find(key))
        return *existing;
    return set(std::string(key), Json());
}

bool JsonObject::erase(std::string_view key)
{
    std::ptrdiff_t i = indexOf(key);
    if (i < 0)
        return false;
    members_.erase(members_.begin() + i);
    dropIndex();
    return true;
}

void JsonObject::clear()
{
    members_.clear();
    dropIndex();
}

bool JsonObject::operator==(const JsonObject& other) const
{
    if (size() != other.size())
        return false;
    for (const Member& m : members_) {
        const Json* o = other.find(m.first);
        if (!o || !(*o == m.second))
            return false;
    }
    return true;
}

// ---- Json -------------------------------------------------------------------------------------

std::string_view kindName(Json::Kind kind)
{
    switch (kind) {
    case Json::Kind::Null:
        return "null";
    case Json::Kind::Boolean:
        return "boolean";
    case Json::Kind::Integer:
        return "integer";
    case Json::Kind::Real:
        return "real";
    case Json::Kind::Text:
        return "text";
    case Json::Kind::Array:
        return "array";
    case Json::Kind::Object:
        return "object";
    }
    return "?";
}

namespace {

[[noreturn]] void wrongKind(std::string_view wanted, Json::Kind got)
{
    throw TypeError(format("expected {}, found {}", wanted, kindName(got)));
}

} // namespace

const Json& Json::null()
{
    static const Json value;
    return value;
}

bool Json::asBool() const
{
    if (!isBool())
        wrongKind("boolean", kind());
    return std::get<bool>(value_);
}

std::int64_t Json::asInt() const
{
    if (isBigInt())
        throw RangeError("the integer " + std::get<BigInteger>(value_).digits +
                         " does not fit 64 bits");
    if (isInt())
        return std::get<std::int64_t>(value_);
    if (isReal()) {
        double d = std::get<double>(value_);
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
            return static_cast<std::int64_t>(d);
        throw TypeError(format("expected integer, found {}", d));
    }
    wrongKind("integer", kind());
}

std::string Json::integerText() const
{
    if (isBigInt())
        return std::get<BigInteger>(value_).digits;
    return std::to_string(asInt());
}

double Json::asReal() const
{
    if (isReal())
        return std::get<double>(value_);
    if (isBigInt())
        return std::strtod(std::get<BigInteger>(value_).digits.c_str(), nullptr);
    if (isInt())
        return static_cast<double>(std::get<std::int64_t>(value_));
    wrongKind("number", kind());
}

const std::string& Json::text() const
{
    if (!isText())
        wrongKind("text", kind());
    return std::get<std::string>(value_);
}

const JsonArray& Json::items() const
{
    if (!isArray())
        wrongKind("array", kind());
    return std::get<JsonArray>(value_);
}

JsonArray& Json::items()
{
    if (!isArray())
        wrongKind("array", kind());
    return std::get<JsonArray>(value_);
}

const JsonObject& Json::members() const
{
    if (!isObject())
        wrongKind("object", kind());
    return std::get<JsonObject>(value_);
}

JsonObject& Json::members()
{
    if (!isObject())
        wrongKind("object", kind());
    return std::get<JsonObject>(value_);
}

bool Json::truthy() const
{
    switch (kind()) {
    case Kind::Null:
        return false;
    case Kind::Boolean:
        return std::get<bool>(value_);
    case Kind::Integer:
        return isBigInt() || std::get<std::int64_t>(value_) != 0;
    case Kind::Real:
        return std::get<double>(value_) != 0.0;
    case Kind::Text:
        return !std::get<std::string>(value_).empty();
    case Kind::Array:
        return !std::get<JsonArray>(value_).empty();
    case Kind::Object:
        return !std::get<JsonObject>(value_).empty();
    }
    return false;
}

const Json* Json::find(std::string_view key) const
{
    return isObject() ? std::get<JsonObject>(value_).find(key) : nullptr;
}

Json* Json::find(std::string_view key)
{
    return isObject() ? std::get<JsonObject>(value_).find(key) : nullptr;
}

const Json& Json::at(std::string_view key) const
{
    if (const Json* v = find(key))
        return *v;
    throw AttributeError(std::string(key));
}

Json& Json::at(std::string_view key)
{
    if (Json* v = find(key))
        return *v;
    throw AttributeError(std::string(key));
}

Json& Json::operator[](std::string_view key)
{
    if (isNull())
        value_ = JsonObject{};
    return members()[key];
}

const Json& Json::operator[](std::size_t i) const
{
    const JsonArray& a = items();
    if (i >= a.size())
        throw RangeError(format("index {} outside an array of {}", i, a.size()));
    return a[i];
}

Json& Json::operator[](std::size_t i)
{
    JsonArray& a = items();
    if (i >= a.size())
        throw RangeError(format("index {} outside an array of {}", i, a.size()));
    return a[i];
}

std::string Json::get(std::string_view key, std::string_view fallback) const
{
    const Json* v = find(key);
    return v && !v->isNull() ? v->text() : std::string(fallback);
}

std::int64_t Json::get(std::string_view key, std::int64_t fallback) const
{
    const Json* v = find(key);
    return v && !v->isNull() ? v->asInt() : fallback;
}

double Json::get(std::string_view key, double fallback) const
{
    const Json* v = find(key);
    return v && !v->isNull() ? v->asReal() : fallback;
}

bool Json::get(std::string_view key, bool fallback) const
{
    const Json* v = find(key);
    return v && !v->isNull() ? v->truthy() : fallback;
}

Json& Json::push(Json v)
{
    if (isNull())
        value_ = JsonArray{};
    JsonArray& a = items();
    a.push_back(std::move(v));
    return a.back();
}

std::size_t Json::size() const
{
    if (isArray())
        return std::get<JsonArray>(value_).size();
    if (isObject())
        return std::get<JsonObject>(value_).size();
    return 0;
}

bool Json::operator==(const Json& other) const
{
    if (isNumber() && other.isNumber()) {
        if (isBigInt() || other.isBigInt())
            return isInt() && other.isInt() ? integerText() == other.integerText()
                                            : asReal() == other.asReal();
        if (isInt() && other.isInt())
            return std::get<std::int64_t>(value_) == std::get<std::int64_t>(other.value_);
        return asReal() == other.asReal();
    }
    return value_ == other.value_;
}

// ---- Reader -----------------------------------------------------------------------------------

namespace {

class Reader {
public:
    Reader(std::string_view text, const JsonReadOptions& options) : s_(text), opt_(options) {}

    Json document()
    {
        if (opt_.dialect) {
            // Byte order marks at the very start, however many, as U+FEFF in UTF-8.
            while (s_.substr(pos_, 3) == "\xEF\xBB\xBF")
                pos_ += 3;
        } else if (s_.starts_with("\xEF\xBB\xBF")) {
            fail("a byte order mark is not JSON");
        }
        skipSpace();
        if (pos_ >= s_.size())
            fail("empty input, expected a value");
        Json v = value(0);
        skipSpace();
        if (pos_ != s_.size())
            fail("extra data after the value");
        return v;
    }

private:
    [[noreturn]] void fail(std::string_view what) const
    {
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) {
            if (s_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        throw ParseError(format("JSON: {}: line {} column {} (char {})", what, line, column, pos_));
    }

    void skipSpace()
    {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++pos_;
        }
    }

    bool consume(std::string_view word)
    {
        if (s_.substr(pos_, word.size()) == word) {
            pos_ += word.size();
            return true;
        }
        return false;
    }

    Json value(std::size_t depth)
    {
        if (pos_ >= s_.size())
            fail("expected a value");
        char c = s_[pos_];
        switch (c) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"':
            return Json(string());
        case 't':
            if (consume("true"))
                return Json(true);
            break;
        case 'f':
            if (consume("false"))
                return Json(false);
            break;
        case 'n':
            if (consume("null"))
                return Json();
            break;
        case 'N':
            if (consume("NaN"))
                return Json(std::numeric_limits<double>::quiet_NaN());
            break;
        case 'I':
            if (consume("Infinity"))
                return Json(std::numeric_limits<double>::infinity());
            break;
        default:
            if (c == '-' || (c >= '0' && c <= '9'))
                return number();
        }
        fail("expected a value");
    }

    void enter(std::size_t depth)
    {
        if (depth > opt_.maxDepth)
            fail(format("nested deeper than {}", opt_.maxDepth));
    }

    Json object(std::size_t depth)
    {
        enter(depth);
        ++pos_; // '{'
        JsonObject obj;
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return Json(std::move(obj));
        }
        for (;;) {
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != '"')
                fail("expected a member name in double quotes");
            std::string key = string();
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != ':')
                fail("expected ':' after a member name");
            ++pos_;
            skipSpace();
            obj.set(std::move(key), value(depth));
            skipSpace();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == '}') {
                ++pos_;
                return Json(std::move(obj));
            }
            fail("expected ',' or '}' in an object");
        }
    }

    Json array(std::size_t depth)
    {
        enter(depth);
        ++pos_; // '['
        JsonArray arr;
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return Json(std::move(arr));
        }
        for (;;) {
            skipSpace();
            arr.push_back(value(depth));
            skipSpace();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == ']') {
                ++pos_;
                return Json(std::move(arr));
            }
            fail("expected ',' or ']' in an array");
        }
    }

    Json number()
    {
        std::size_t start = pos_;
        if (s_[pos_] == '-') {
            ++pos_;
            if (consume("Infinity"))
                return Json(-std::numeric_limits<double>::infinity());
        }
        if (pos_ >= s_.size() || !isDigit(s_[pos_]))
            fail("expected a digit");
        if (s_[pos_] == '0')
            ++pos_;
        else
            while (pos_ < s_.size() && isDigit(s_[pos_]))
                ++pos_;
        bool real = false;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            real = true;
            ++pos_;
            if (pos_ >= s_.size() || !isDigit(s_[pos_]))
                fail("expected a digit after '.'");
            while (pos_ < s_.size() && isDigit(s_[pos_]))
                ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            real = true;
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-'))
                ++pos_;
            if (pos_ >= s_.size() || !isDigit(s_[pos_]))
                fail("expected a digit in the exponent");
            while (pos_ < s_.size() && isDigit(s_[pos_]))
                ++pos_;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + pos_;
        if (!real) {
            std::int64_t i = 0;
            auto r = std::from_chars(first, last, i);
            if (r.ec == std::errc() && r.ptr == last)
                return Json(i);
            if (r.ec == std::errc::result_out_of_range)
                return Json(BigInteger{std::string(first, last)});
        }
        double d = 0;
        auto r = std::from_chars(first, last, d);
        if (r.ec == std::errc::result_out_of_range) {
            // from_chars reports overflow and underflow alike; tell them apart by the exponent.
            std::string_view digits(first, pos_ - start);
            bool tiny = digits.find("e-") != std::string_view::npos ||
                        digits.find("E-") != std::string_view::npos;
            d = tiny ? 0.0 : (s_[start] == '-' ? -HUGE_VAL : HUGE_VAL);
        } else if (r.ec != std::errc()) {
            fail("malformed number");
        }
        return Json(d);
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    unsigned hex4()
    {
        if (pos_ + 4 > s_.size())
            fail("short \\u escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
            else
                fail("bad hex digit in \\u escape");
        }
        return v;
    }

    std::string string()
    {
        ++pos_; // opening quote
        std::string out;
        for (;;) {
            // Copy the plain run in one go.
            std::size_t run = pos_;
            while (run < s_.size()) {
                unsigned char c = static_cast<unsigned char>(s_[run]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++run;
            }
            out.append(s_.data() + pos_, run - pos_);
            pos_ = run;
            if (pos_ >= s_.size())
                fail("unterminated string");
            unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c == '\\') {
                escape(out);
                continue;
            }
            if (c < 0x20) {
                if (!opt_.dialect)
                    fail("raw control character in a string");
                out.push_back(static_cast<char>(c));
                ++pos_;
                continue;
            }
            std::size_t n = utf8SequenceLength(s_.substr(pos_));
            if (n == 0)
                fail("text is not UTF-8");
            out.append(s_.data() + pos_, n);
            pos_ += n;
        }
    }

    void escape(std::string& out)
    {
        ++pos_; // backslash
        if (pos_ >= s_.size())
            fail("unterminated escape");
        char e = s_[pos_++];
        switch (e) {
        case '"':
            out.push_back('"');
            return;
        case '\\':
            out.push_back('\\');
            return;
        case '/':
            out.push_back('/');
            return;
        case 'b':
            out.push_back('\b');
            return;
        case 'f':
            out.push_back('\f');
            return;
        case 'n':
            out.push_back('\n');
            return;
        case 'r':
            out.push_back('\r');
            return;
        case 't':
            out.push_back('\t');
            return;
        case 'u': {
            unsigned cp = hex4();
            if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
                std::size_t save = pos_;
                pos_ += 2;
                unsigned low = hex4();
                if (low >= 0xDC00 && low <= 0xDFFF)
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                else
                    pos_ = save; // not a pair: the high half stands alone
            }
            if (cp >= 0xD800 && cp <= 0xDFFF)
                cp = 0xFFFD; // a lone surrogate has no UTF-8 form
            appendUtf8(out, cp);
            return;
        }
        default:
            --pos_;
            fail("invalid escape");
        }
    }

    std::string_view s_;
    const JsonReadOptions& opt_;
    std::size_t pos_ = 0;
};

} // namespace

Json parseJson(std::string_view text, const JsonReadOptions& options)
{
    return Reader(text, options).document();
}

// ---- Writer -----------------------------------------------------------------------------------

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

    std::string& out_;
    const JsonWriteOptions& opt_;
};

} // namespace

void appendJsonString(std::string& out, std::string_view text, bool ensureAscii)
{
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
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
