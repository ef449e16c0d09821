/*
 * Converts between bytes, code points and printable forms, with no state kept between calls. The
 * UTF-8 routines rest on utf8SequenceLength: callers measure a sequence with it first, then hand
 * exactly those bytes to decodeUtf8, which checks nothing itself. The number parsers answer an
 * empty optional for bad text, percentDecode leaves malformed escapes standing, and the base64
 * decoder throws ValueError. Letters and digits are tested by ASCII ranges, so the process locale
 * has no influence.
 */
#include "base/text.h"

#include "base/error.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace dravo::base {

std::size_t utf8SequenceLength(std::string_view s)
{
    if (s.empty())
        return 0;
    // char may be signed; without the cast, bytes from 0x80 up could compare as negative numbers.
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c < 0x80)
        return 1;
    // The bound is tested before the byte is read, so a sequence cut off by the end of s gives 0,
    // and the b(1) tests below stay in range.
    auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    // Lead bytes 0x80 to 0xBF are stray continuations, and 0xC0 and 0xC1 could only begin overlong
    // ASCII; they match no branch and end at the final 0.
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        // E0 9F BF would be U+07FF, which two bytes already hold.
        if (c == 0xE0 && b(1) < 0xA0)
            return 0; // overlong
        // ED A0 80 would be U+D800, the first surrogate.
        if (c == 0xED && b(1) >= 0xA0)
            return 0; // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        if (c == 0xF0 && b(1) < 0x90)
            return 0; // overlong
        // F4 90 80 80 would be 0x110000, one past the last code point.
        if (c == 0xF4 && b(1) >= 0x90)
            return 0; // beyond U+10FFFF
        return 4;
    }
    return 0;
}

// The length alone picks the case, so the view must hold exactly one measured sequence. E2 82 AC
// gives 0x2000 | 0x80 | 0x2C = U+20AC.
char32_t decodeUtf8(std::string_view q)
{
    auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(q[i])); };
    switch (q.size()) {
    case 1:
        return b(0);
    case 2:
        return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
        return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4:
        return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default:
        return 0xFFFD;
    }
}

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x110000) {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        // The recursion ends after one step: U+FFFD falls in the three-byte branch and comes out
        // as EF BF BD.
        appendUtf8(out, 0xFFFD);
    }
}

bool isValidUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        // A shortcut for ASCII, which would measure as 1 anyway.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = utf8SequenceLength(s.substr(i));
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::u32string toUtf32(std::string_view s)
{
    std::u32string out;
    // Each byte gives at most one code point, so this reservation is never outgrown.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t n = utf8SequenceLength(s.substr(i));
        if (n == 0) {
            out.push_back(0xFFFD);
            // Only one byte is skipped, so that a valid character right behind a broken one
            // survives: E2 82 41 gives U+FFFD twice, then "A".
            ++i;
        } else {
            out.push_back(decodeUtf8(s.substr(i, n)));
            i += n;
        }
    }
    return out;
}

std::string toUtf8(std::u32string_view s)
{
    std::string out;
    // A lower bound only; code points beyond ASCII take two to four bytes and may make the string
    // grow.
    out.reserve(s.size());
    for (char32_t c : s)
        appendUtf8(out, c);
    return out;
}

std::string clipped(std::string_view s, std::size_t most)
{
    if (s.size() <= most)
        return std::string(s);
    std::size_t end = most;
    // s[end] is the first byte left out; while it is a continuation byte, the cut lies inside a
    // character. For the bytes 61 C3 A9 and most = 2, end moves from 2 to 1, and 2 bytes are
    // reported as left out. The note comes on top, so the result may be longer than most.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return std::string(s.substr(0, end)) + "… (" + std::to_string(s.size() - end) + " bytes more)";
}

// The result is a view into s and lives no longer than the text behind it; blank text gives an
// empty view.
std::string_view trim(std::string_view s)
{
    const char* ws = " \t\r\n\f\v";
    std::size_t a = s.find_first_not_of(ws);
    if (a == std::string_view::npos)
        return {};
    std::size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

// n separators give n + 1 parts, empty ones included: "a,,b" gives "a", "" and "b", and empty text
// gives one empty part.
std::vector<std::string> split(std::string_view s, char sep)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t p = s.find(sep, start);
        if (p == std::string_view::npos) {
            parts.emplace_back(s.substr(start));
            return parts;
        }
        parts.emplace_back(s.substr(start, p - start));
        start = p + 1;
    }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The index decides, not whether out is empty, so an empty first part still gets its
        // separator and join undoes split.
        if (i)
            out += sep;
        out += parts[i];
    }
    return out;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to)
{
    // An empty pattern would be found at start each time without moving it on, and the loop would
    // never end.
    if (from.empty())
        return std::string(s);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        std::size_t p = s.find(from, start);
        if (p == std::string_view::npos) {
            out += s.substr(start);
            return out;
        }
        out += s.substr(start, p - start);
        out += to;
        // The search goes on in s behind the match, not in the text just inserted, so a
        // replacement that contains the pattern is not replaced again. "aaa" with "aa" to "b"
        // gives "ba".
        start = p + from.size();
    }
}

std::string toLower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    // Comparing the sizes first spares two copies when they differ; lowering never changes a
    // length.
    return a.size() == b.size() && toLower(a) == toLower(b);
}

std::optional<std::int64_t> parseInt(std::string_view s)
{
    std::int64_t v = 0;
    const char* first = s.data();
    // from_chars takes a leading minus but no plus, so the plus is stepped over here.
    if (!s.empty() && s[0] == '+')
        ++first;
    auto r = std::from_chars(first, s.data() + s.size(), v);
    // The parse must reach the end of s, so "12x" and "12 " give nothing. A number beyond 64 bits
    // fails through r.ec, as does a lone "+", which leaves no digits.
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
        return std::nullopt;
    return v;
}

std::optional<double> parseReal(std::string_view s)
{
    double v = 0;
    const char* first = s.data();
    if (!s.empty() && s[0] == '+')
        ++first;
    auto r = std::from_chars(first, s.data() + s.size(), v);
    // Values out of range, such as "1e999", give nothing, but the spellings of infinity and
    // not-a-number that from_chars knows are accepted; callers that need a finite number must test
    // for it.
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size())
        return std::nullopt;
    return v;
}

std::string realText(double v)
{
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    // Shortest digits in scientific form ("-1.2345e+02"), then laid out again.
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    // An "e" is certain to be there, since the values printed without one returned above.
    std::size_t e = sci.find('e');
    std::string digits;
    // Collects the digits without the point: "1.2345e+02" gives "12345" and, below, exponent 2,
    // which is laid out as 123.45.
    for (char c : sci.substr(0, e))
        if (c != '.')
            digits.push_back(c);
    int exponent = 0;
    // The plus of the exponent must be skipped, because from_chars would reject it; a minus is
    // left for it to read.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                    exponent);
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out += "0.";
            // The first digit stands at place -exponent after the point, so one zero fewer goes
            // before it: 1.5e-03 gives "0." + "00" + "15".
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            auto whole = static_cast<std::size_t>(exponent) + 1;
            // Too few digits to reach the point are filled up with zeros: 1e+02 has one digit and
            // whole = 3, which gives "100" and then ".0".
            if (digits.size() <= whole) {
                out += digits;
                out.append(whole - digits.size(), '0');
                out += ".0";
            } else {
                out.append(digits, 0, whole);
                out.push_back('.');
                out.append(digits, whole);
            }
        }
        return out;
    }
    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    if (std::abs(exponent) < 10)
        out.push_back('0');
    out += std::to_string(std::abs(exponent));
    return out;
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view s, bool plusIsSpace)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // An escape needs two characters after the percent sign; "%4" at the end of the text is
        // copied as it stands. A decoded byte is not looked at again, so "%2541" gives "%41".
        if (c == '%' && i + 2 < s.size()) {
            int h = hexDigitValue(s[i + 1]);
            int l = hexDigitValue(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        // Only a literal plus becomes a space; "%2B" was decoded above and stays a plus.
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

std::string percentEncode(std::string_view s, std::string_view safe)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                          (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_' || u == '~' ||
                          safe.find(c) != std::string_view::npos;
        if (unreserved) {
            out.push_back(c);
        } else {
            // Works byte by byte, so a character beyond ASCII becomes several escapes: C3 A9 gives
            // "%C3%A9".
            out.push_back('%');
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 15]);
        }
    }
    return out;
}

// HTML's escapes, not XML's (data::appendXmlEscaped): both quotation marks become references, so
// that a value may stand in an attribute quoted either way.
void appendHtmlEscaped(std::string& out, std::string_view s)
{
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&#34;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
}

std::string scriptStringEscape(std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are passed through, which keeps UTF-8 text intact. An escape has
        // exactly two digits, so a digit that follows in the text is not drawn into it.
        if (u < 0x20 || u == 0x7f || c == '\'' || c == '"' || c == '\\' || c == '<' || c == '>') {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string htmlEscape(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    appendHtmlEscaped(out, s);
    return out;
}

std::string toHex(std::string_view bytes)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        unsigned char u = static_cast<unsigned char>(c);
        out.push_back(hex[u >> 4]);
        out.push_back(hex[u & 15]);
    }
    return out;
}

std::string base64Encode(std::string_view bytes)
{
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto u = [&](std::size_t k) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, read off as four indexes of six: "Man" is 0x4D616E, which
        // gives 19, 22, 5, 46 and so "TWFu".
        unsigned v = (u(i) << 16) | (u(i + 1) << 8) | u(i + 2);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back(alphabet[v & 63]);
    }
    std::size_t rest = bytes.size() - i;
    // One byte left over fills two characters, the last four bits being zero ("M" gives "TQ==");
    // two bytes fill three characters.
    if (rest == 1) {
        unsigned v = u(i) << 16;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        unsigned v = (u(i) << 16) | (u(i + 1) << 8);
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

namespace {

/// Decodes `text` to `out`, which has room for `text.size() * 3 / 4` bytes, and answers how
/// many it wrote. `out` may be `text.data()` itself: a byte is written only after the characters
/// that it comes from were read, and never ahead of them.
std::size_t decodeBase64(std::string_view text, char* out)
{
    std::size_t written = 0;
    unsigned acc = 0;
    int bits = 0;
    std::size_t padding = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+' || c == '-')
            v = 62;
        else if (c == '/' || c == '_')
            v = 63;
        else if (c == '=') {
            ++padding;
            continue;
        } else if (c == '\n' || c == '\r')
            continue;
        else
            throw ValueError("not base64 text");
        // Line breaks and further padding may follow an equals sign, but no data.
        if (padding)
            throw ValueError("base64 data after padding");
        // acc is never cleared: old bits are shifted out at the top, and the mask below picks just
        // the current byte. Fewer than 8 bits are pending at this point.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[written++] = static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Whole groups leave 0 bits pending, two extra characters 4 and three extra 2. Six mean a
    // single extra character, which cannot make a byte.
    if (bits >= 6 || padding > 2)
        throw ValueError("truncated base64 text");
    return written;
}

} // namespace

std::string base64Decode(std::string_view text)
{
    std::string out(text.size() * 3 / 4, '\0');
    // The buffer is sized for text without padding or line breaks, then cut to what was written.
    out.resize(decodeBase64(text, out.data()));
    return out;
}

void base64DecodeInPlace(std::string& text)
{
    // Decoding finishes before the resize, so the characters still to be read are not cut off.
    text.resize(decodeBase64(text, text.data()));
}

} // namespace dravo::base
