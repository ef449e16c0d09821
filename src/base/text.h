#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::base {

// ---- UTF-8 ----

/// Length of the well-formed UTF-8 sequence at the start of `s` (1 to 4), or 0 when the bytes
/// there are not one (overlong forms, surrogates and values beyond U+10FFFF are not).
std::size_t utf8SequenceLength(std::string_view s);
/// The code point of one well-formed sequence, as measured by `utf8SequenceLength`.
char32_t decodeUtf8(std::string_view sequence);
void appendUtf8(std::string& out, char32_t cp);
bool isValidUtf8(std::string_view s);
/// Code points of `s`; invalid bytes become U+FFFD.
std::u32string toUtf32(std::string_view s);
std::string toUtf8(std::u32string_view s);
/// Calls `f` with each code point of `s` in order, without copying; an invalid byte is one
/// U+FFFD, as in `toUtf32`.
template <class F>
void forEachCodePoint(std::string_view s, F&& f)
{
    while (!s.empty()) {
        const std::size_t n = utf8SequenceLength(s);
        if (n == 0) {
            f(U'\uFFFD');
            s.remove_prefix(1);
        } else {
            f(decodeUtf8(s.substr(0, n)));
            s.remove_prefix(n);
        }
    }
}

// ---- plain text ----

std::string_view trim(std::string_view s);
std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);
/// `s` as a log or a report keeps it: beyond `most` bytes its tail is left out, cut where a
/// UTF-8 character ends, and "… (N bytes more)" says how much.
std::string clipped(std::string_view s, std::size_t most);
/// ASCII only: other bytes stay as they are.
std::string toLower(std::string_view s);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
/// The whole text as a decimal integer, or nothing.
std::optional<std::int64_t> parseInt(std::string_view s);
std::optional<double> parseReal(std::string_view s);
/// The shortest decimal that reads back as `v`: plain while the decimal exponent lies from -4
/// to 15, with at least one digit after the point (2.5, 100.0, 0.0001), otherwise exponent
/// notation with a signed exponent of at least two digits (1e+16, 1.5e-05). Negative zero
/// gives "-0.0", infinities "inf" and "-inf", not-a-number "nan".
std::string realText(double v);

// ---- web forms ----

/// Decodes %XX escapes; with `plusIsSpace` also "+" (form encoding). Malformed escapes stay.
std::string percentDecode(std::string_view s, bool plusIsSpace = false);
/// Escapes everything but unreserved characters (RFC 3986) and the bytes in `safe`.
std::string percentEncode(std::string_view s, std::string_view safe = "");
/// Escapes & < > " ' for HTML text and attribute values.
std::string htmlEscape(std::string_view s);
void appendHtmlEscaped(std::string& out, std::string_view s);
/// Escapes text for a quoted string of an inline script: quotes, backslash, angle brackets and
/// every control character become \xNN escapes, so the text can neither end the string nor the
/// script element. Other characters stand as they are.
std::string scriptStringEscape(std::string_view s);

// ---- binary text forms ----

std::string toHex(std::string_view bytes);
/// The value of one hexadecimal digit (either case), or -1 for any other character.
int hexDigitValue(char c);
/// Standard alphabet with padding.
std::string base64Encode(std::string_view bytes);
/// Either alphabet, padding optional. Throws ValueError for anything else.
std::string base64Decode(std::string_view text);
/// `base64Decode` over `text` itself, which then holds the bytes: no second buffer is taken.
/// On ValueError `text` holds something undefined.
void base64DecodeInPlace(std::string& text);

} // namespace dravo::base
