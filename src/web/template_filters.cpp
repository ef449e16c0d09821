// The filters and tests that templates may use, by name.

#include "base/clock.h"
#include "base/error.h"
#include "base/text.h"
#include "web/template_nodes.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace dravo::web::tmpl {
namespace {

using base::Json;

// An argument that is missing, undefined or null gives the fallback. Any other value that is not a
// number throws, so the text "5" is refused rather than parsed.
std::int64_t intArg(const Args& args, std::size_t i, std::string_view name, std::int64_t fallback)
{
    const Value* v = args.find(i, name);
    if (!v || v->isUndefined() || v->json().isNull())
        return fallback;
    if (!v->json().isNumber())
        throw base::TypeError("\"" + std::string(name) + "\" must be a number");
    return v->json().asInt();
}

std::string textArg(const Args& args, std::size_t i, std::string_view name,
                    std::string_view fallback)
{
    // Unlike intArg, a null that was passed does not give the fallback: toText writes it as empty
    // text.
    const Value* v = args.find(i, name);
    return v && !v->isUndefined() ? toText(*v) : std::string(fallback);
}

bool boolArg(const Args& args, std::size_t i, std::string_view name)
{
    const Value* v = args.find(i, name);
    return v && v->truthy();
}

/// Text that is HTML already: escaped text of an unsafe value, the text of a safe one.
std::string markup(const Value& v)
{
    return v.isSafe() ? toText(v) : base::htmlEscape(toText(v));
}

/// Upper or lower case of the Latin letters up to U+017F; other characters stay.
char32_t changeCase(char32_t c, bool upper)
{
    if (c < 0x80) {
        if (upper && c >= 'a' && c <= 'z')
            return c - 32;
        if (!upper && c >= 'A' && c <= 'Z')
            return c + 32;
        return c;
    }
    // In this range the two cases lie 32 apart: U+00E9 becomes U+00C9. The multiplication sign
    // U+00D7, the division sign U+00F7 and the sharp s U+00DF have no partner at that distance and
    // stay as they are.
    if (c >= 0xC0 && c <= 0xFE && c != 0xD7 && c != 0xF7 && c != 0xDF) {
        if (upper && c >= 0xE0)
            return c - 32;
        if (!upper && c < 0xE0)
            return c + 32;
        return c;
    }
    // The four code points left out have no other case right beside them, so stepping by one would
    // turn them into unrelated letters.
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149) {
        bool evenUpper = !(c >= 0x139 && c <= 0x148) && !(c >= 0x179 && c <= 0x17E);
        bool isUpper = ((c & 1) == 0) == evenUpper;
        if (upper && !isUpper)
            return evenUpper ? c - 1 : c + 1;
        if (!upper && isUpper)
            return evenUpper ? c + 1 : c - 1;
    }
    return c;
}

std::string withCase(std::string_view s, bool upper)
{
    // Works on code points, not bytes, so a letter that takes several bytes in UTF-8 is changed as
    // a whole.
    std::u32string chars = base::toUtf32(s);
    for (char32_t& c : chars)
        c = changeCase(c, upper);
    return base::toUtf8(chars);
}

/// Keeps the safe mark of the input on a text made from it.
Value likeInput(const Value& in, std::string text)
{
    return Value::of(std::move(text), in.isSafe());
}

Value fEscape(Renderer&, const Value& in, const Args&)
{
    // The result carries the safe mark, so escaping twice does no harm: "<" becomes "&lt;" once,
    // and a second pass returns it untouched.
    return in.isSafe() ? in : Value::of(base::htmlEscape(toText(in)), true);
}

Value fSafe(Renderer&, const Value& in, const Args&)
{
    // A value that is not text is turned into text first: the number 5 becomes the safe text "5",
    // null or undefined an empty one.
    return Value::of(in.json().isText() ? in.json() : Json(toText(in)), true);
}

Value fDefault(Renderer&, const Value& in, const Args& args)
{
    bool useFalse = boolArg(args, 1, "boolean");
    // By default only an undefined value is replaced; null, 0 and empty text stay. With a true
    // second argument every falsy value is replaced as well.
    if (in.isUndefined() || (useFalse && !in.truthy())) {
        const Value* fallback = args.find(0, "default_value");
        return fallback ? *fallback : Value::of("");
    }
    return in;
}

Value fLength(Renderer&, const Value& in, const Args&)
{
    const Json& j = in.json();
    // Text is counted in code points, so a two-byte letter such as U+00E9 counts as one.
    if (j.isText())
        return Value::of(static_cast<std::int64_t>(base::toUtf32(j.text()).size()));
    return Value::of(static_cast<std::int64_t>(j.size()));
}

Value fJoin(Renderer&, const Value& in, const Args& args)
{
    const Value* sepArg = args.find(0, "d");
    // The joined text is marked safe at the end, so each piece must be escaped on its way in. The
    // separator may carry a safe mark of its own and then stays as it is; list elements are plain
    // JSON without marks and are escaped without exception.
    std::string sep = sepArg ? markup(*sepArg) : std::string();
    const Value* attribute = args.find(1, "attribute");
    std::string out;
    const Json& j = in.json();
    if (!j.isArray())
        return Value::of(markup(in), true);
    bool first = true;
    for (const Json& element : j.items()) {
        // A flag is used instead of testing `out`, because the first element may be empty text:
        // ["", "a"] joined with "," must give ",a".
        if (!first)
            out += sep;
        first = false;
        const Json* shown = &element;
        // An element without the attribute adds empty text but still gets its separator.
        if (attribute)
            shown = element.find(toText(*attribute));
        out += base::htmlEscape(shown ? toText(Value::borrow(*shown)) : std::string());
    }
    return Value::of(std::move(out), true);
}

Value fUpper(Renderer&, const Value& in, const Args&)
{
    return likeInput(in, withCase(toText(in), true));
}

Value fLower(Renderer&, const Value& in, const Args&)
{
    return likeInput(in, withCase(toText(in), false));
}

Value fCapitalize(Renderer&, const Value& in, const Args&)
{
    std::u32string chars = base::toUtf32(toText(in));
    // Raises the first character and lowers all the others: "hELLO wORLD" becomes "Hello world".
    for (std::size_t i = 0; i < chars.size(); ++i)
        chars[i] = changeCase(chars[i], i == 0);
    return likeInput(in, base::toUtf8(chars));
}

Value fTrim(Renderer&, const Value& in, const Args&)
{
    return likeInput(in, std::string(base::trim(toText(in))));
}

Value fReplace(Renderer&, const Value& in, const Args& args)
{
    std::string from = textArg(args, 0, "old", "");
    std::string to = textArg(args, 1, "new", "");
    if (from.empty())
        return in;
    // Safe text holds its special characters as entities, so both arguments are escaped to match.
    // Replacing "&" by "+" looks for "&amp;" and turns "a &amp; b" into "a + b", and the result
    // can keep its safe mark.
    if (in.isSafe())
        return Value::of(base::replaceAll(toText(in), base::htmlEscape(from), base::htmlEscape(to)),
                         true);
    return Value::of(base::replaceAll(toText(in), from, to));
}

/// JSON that may stand inside a script element or an attribute: the characters that HTML
/// gives a meaning are written as \u escapes.
Value fToJson(Renderer&, const Value& in, const Args& args)
{
    base::JsonWriteOptions options;
    options.indent = static_cast<int>(intArg(args, 0, "indent", -1));
    std::string json = base::toJson(in.json(), options);
    std::string out;
    out.reserve(json.size());
    for (char c : json) {
        switch (c) {
        case '<':
            out += "\\u003c";
            break;
        case '>':
            out += "\\u003e";
            break;
        case '&':
            out += "\\u0026";
            break;
        case '\'':
            out += "\\u0027";
            break;
        default:
            out += c;
        }
    }
    return Value::of(std::move(out), true);
}

Value fUrlencode(Renderer&, const Value& in, const Args&)
{
    const Json& j = in.json();
    // An object becomes a query string: {"a": 1, "b": "x"} gives "a=1&b=x". The result has no safe
    // mark, so its "&" is still escaped on output.
    if (!j.isObject())
        return Value::of(base::percentEncode(toText(in), "/"));
    std::string out;
    for (const auto& [key, value] : j.members()) {
        // Testing `out` is enough here, because each pair adds at least "=".
        if (!out.empty())
            out += '&';
        out += base::percentEncode(key) + "=" + base::percentEncode(toText(Value::borrow(value)));
    }
    return Value::of(std::move(out));
}

/// At most `length` characters, `end` included; without `killwords` it cuts at a blank.
Value fTruncate(Renderer&, const Value& in, const Args& args)
{
    std::int64_t length = std::max<std::int64_t>(0, intArg(args, 0, "length", 255));
    bool killWords = boolArg(args, 1, "killwords");
    std::u32string end = base::toUtf32(textArg(args, 2, "end", "..."));
    std::u32string s = base::toUtf32(toText(in));
    // Text within the limit comes back as the input itself, safe mark included. Shortened text
    // loses the mark, since a cut could fall inside a tag or an entity.
    if (static_cast<std::int64_t>(s.size()) <= length)
        return in;
    // Room for `end` is taken off first: length 10 with "..." keeps 7 characters, so "hello big
    // world" is cut to "hello b" and then, at the blank, to "hello...". The comparison stops the
    // unsigned subtraction from wrapping; when `end` needs all the room, nothing of the text is
    // kept.
    std::size_t keep = length > static_cast<std::int64_t>(end.size())
                           ? static_cast<std::size_t>(length) - end.size()
                           : 0;
    std::u32string cut = s.substr(0, keep);
    if (!killWords) {
        std::size_t blank = cut.find_last_of(U" \t\n");
        if (blank != std::u32string::npos && blank > 0)
            cut.resize(blank);
    }
    return Value::of(base::toUtf8(cut + end));
}

/// A date-time text ("2026-12-28 19:05:00", ISO forms too) or seconds since 1970, written by
/// a strftime pattern. Anything else comes back as it is.
Value fDate(Renderer&, const Value& in, const Args& args)
{
    std::string pattern = textArg(args, 0, "format", "%Y-%m-%d %H:%M");
    const Json& j = in.json();
    std::optional<base::DateTime> when;
    // Only a JSON number is read as seconds; a text made of digits goes to the date parser.
    if (j.isNumber())
        when = base::DateTime::fromUnixSeconds(j.asReal());
    else if (j.isText())
        when = base::DateTime::tryParse(j.text());
    if (!when)
        return in;
    return Value::of(when->strftime(pattern.c_str()));
}

Value fInt(Renderer&, const Value& in, const Args& args)
{
    const Json& j = in.json();
    if (j.isNumber())
        return Value::of(j.asInt());
    if (j.isText()) {
        // Whole numbers are tried first, so a long integer never passes through a real and loses
        // digits. Only then is "3.7" read as a real and cut toward zero to 3.
        if (auto n = base::parseInt(base::trim(j.text())))
            return Value::of(*n);
        if (auto d = base::parseReal(base::trim(j.text())))
            return Value::of(static_cast<std::int64_t>(*d));
    }
    return Value::of(intArg(args, 0, "default", 0));
}

Value fString(Renderer&, const Value& in, const Args&)
{
    return likeInput(in, toText(in));
}

Value fFirst(Renderer&, const Value& in, const Args&)
{
    const Json& j = in.json();
    // An empty list and anything that is not a list give undefined, which `default` can then
    // replace. The element shares ownership with the input and so stays valid after it, but does
    // not take over a safe mark.
    return j.isArray() && j.size() ? in.part(j[0]) : Value::undefined();
}

Value fLast(Renderer&, const Value& in, const Args&)
{
    const Json& j = in.json();
    return j.isArray() && j.size() ? in.part(j[j.size() - 1]) : Value::undefined();
}

struct NamedFilter {
    std::string_view name;
    Filter filter;
};

// The names templates can use, with aliases such as "d" and "default" pointing to one function.
// The search stops at the first match, so a name must not appear twice.
constexpr std::array filters{
    NamedFilter{"capitalize", fCapitalize},
    NamedFilter{"count", fLength},
    NamedFilter{"d", fDefault},
    NamedFilter{"date", fDate},
    NamedFilter{"default", fDefault},
    NamedFilter{"e", fEscape},
    NamedFilter{"escape", fEscape},
    NamedFilter{"first", fFirst},
    NamedFilter{"int", fInt},
    NamedFilter{"join", fJoin},
    NamedFilter{"last", fLast},
    NamedFilter{"length", fLength},
    NamedFilter{"lower", fLower},
    NamedFilter{"replace", fReplace},
    NamedFilter{"safe", fSafe},
    NamedFilter{"string", fString},
    NamedFilter{"tojson", fToJson},
    NamedFilter{"trim", fTrim},
    NamedFilter{"truncate", fTruncate},
    NamedFilter{"upper", fUpper},
    NamedFilter{"urlencode", fUrlencode},
};

bool tDefined(const Value& v, const Args&)
{
    return !v.isUndefined();
}
bool tUndefined(const Value& v, const Args&)
{
    return v.isUndefined();
}
bool tNone(const Value& v, const Args&)
{
    // An undefined value also reads as JSON null, so it has to be ruled out first.
    return !v.isUndefined() && v.json().isNull();
}
bool tString(const Value& v, const Args&)
{
    return v.json().isText();
}
bool tNumber(const Value& v, const Args&)
{
    return v.json().isNumber();
}
bool tMapping(const Value& v, const Args&)
{
    return v.json().isObject();
}
bool tSequence(const Value& v, const Args&)
{
    return v.json().isArray();
}
bool tOdd(const Value& v, const Args&)
{
    // Compares with 0 rather than 1, because the remainder of a negative odd number is -1. Values
    // that are not integers are neither odd nor even.
    return v.json().isInt() && v.json().asInt() % 2 != 0;
}
bool tEven(const Value& v, const Args&)
{
    return v.json().isInt() && v.json().asInt() % 2 == 0;
}
bool tDivisibleBy(const Value& v, const Args& args)
{
    const Value* n = args.find(0, "num");
    // The order matters: the divisor is checked for being present, an integer and not 0 before the
    // division, so a missing or zero divisor answers false.
    return v.json().isInt() && n && n->json().isInt() && n->json().asInt() != 0 &&
           v.json().asInt() % n->json().asInt() == 0;
}

struct NamedTest {
    std::string_view name;
    Test test;
};

constexpr std::array tests{
    NamedTest{"defined", tDefined}, NamedTest{"divisibleby", tDivisibleBy},
    NamedTest{"even", tEven},       NamedTest{"mapping", tMapping},
    NamedTest{"none", tNone},       NamedTest{"number", tNumber},
    NamedTest{"odd", tOdd},         NamedTest{"sequence", tSequence},
    NamedTest{"string", tString},   NamedTest{"undefined", tUndefined},
};

} // namespace

// Matches the exact name, case included. FilterExpr stores the returned pointer beside the name.
Filter findFilter(std::string_view name)
{
    for (const auto& f : filters)
        if (f.name == name)
            return f.filter;
    return nullptr;
}

Test findTest(std::string_view name)
{
    for (const auto& t : tests)
        if (t.name == name)
            return t.test;
    return nullptr;
}

} // namespace dravo::web::tmpl
