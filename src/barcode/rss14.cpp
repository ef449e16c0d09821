/*
 * Encodes a GTIN as a DataBar Omnidirectional symbol. encodeSymbol splits the number into four
 * character values, looks up their widths and checksum shares in the shared tables, and joins them
 * with guards and finder patterns into one width string. stringify packs that string into bits and
 * writes them as altered base64, which dataBarGlyph and dataBarModules turn back into modules.
 */
#include "barcode/rss14.h"

#include "barcode/rss14_data.h"
#include "base/error.h"
#include "base/format.h"
#include "base/text.h"

#include <algorithm>

namespace dravo::barcode {

namespace {

constexpr std::string_view BASE64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int64_t LARGEST_DIGITS = 18; // what fits an int64_t without overflow

bool isAsciiSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/// `text` without its last character (a whole UTF-8 sequence).
std::string_view withoutLastCharacter(std::string_view text)
{
    // Steps back over UTF-8 continuation bytes (10xxxxxx), then drops the lead byte as well; empty
    // text stays empty.
    std::size_t end = text.size();
    while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end > 0 ? end - 1 : 0);
}

/// A decimal integer with blanks around it and an optional sign. Throws ValueError for
/// anything else, RangeError for a value beyond the symbology's reach.
std::int64_t parseBody(std::string_view text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && isAsciiSpace(text[b]))
        ++b;
    while (e > b && isAsciiSpace(text[e - 1]))
        --e;
    std::string_view s = text.substr(b, e - b);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw base::ValueError(base::format("GTIN \"{}\" is not a decimal number", text));
    // For all zeros the search finds nothing, and std::min turns that into an empty remainder, so
    // the value is 0. Leading zeros do not count towards the digit limit.
    const std::string_view significant = s.substr(std::min(s.find_first_not_of('0'), s.size()));
    std::int64_t value = 0;
    // A longer number is not computed, as it could overflow; one above the maximum stands in for
    // it and fails the range check below.
    if (static_cast<std::int64_t>(significant.size()) > LARGEST_DIGITS)
        value = LARGEST_GTIN_BODY + 1;
    else
        for (char c : significant)
            value = value * 10 + (c - '0');
    // "-0" passes as zero.
    if (negative && value != 0)
        throw base::RangeError(base::format("GTIN \"{}\" is negative", text));
    if (value > LARGEST_GTIN_BODY)
        throw base::RangeError(
            base::format("GTIN \"{}\" has more than 13 digits before its check digit", text));
    return value;
}

} // namespace

Rss14::Rss14() : tables_(rss14data()) {}

std::string Rss14::encodeSymbol(std::string_view nr)
{
    // Counts characters, not bytes, so a single multi-byte character is still too short.
    if (base::toUtf32(nr).size() < 2)
        throw base::ValueError(base::format("GTIN \"{}\" is too short", nr));
    const std::int64_t value = parseBody(withoutLastCharacter(nr));
    // BIG_SPLIT is 2841 * 1597, the number of values of one pair. The largest body gives left =
    // 2204062, hence d1 = 1380 and d2 = 202, so every index lies within its table.
    const std::int64_t left = value / BIG_SPLIT;
    const std::int64_t right = value % BIG_SPLIT;
    const std::int64_t d1 = left / SMALL_SPLIT;
    const std::int64_t d2 = left % SMALL_SPLIT;
    const std::int64_t d3 = right / SMALL_SPLIT;
    const std::int64_t d4 = right % SMALL_SPLIT;

    const Rss14Tables& t = tables_;
    // The remainder is 0 to 78 and selects both finder patterns.
    const int c = (entry(t.check[0], d1, "check") + entry(t.check[1], d2, "check") +
                   entry(t.check[2], d3, "check") + entry(t.check[3], d4, "check")) %
                  MODULO;
    std::string widths;
    widths += LEFT_GUARD;
    widths += entry(t.encode[0], d1, "encode");
    widths += entry(t.leftChk, c, "leftChk");
    widths += entry(t.encode[1], d2, "encode");
    // The right half is mirrored: the inside character d4 is printed before the finder and the
    // outside character d3 after it.
    widths += entry(t.encode[3], d4, "encode");
    widths += entry(t.rightChk, c, "rightChk");
    widths += entry(t.encode[2], d3, "encode");
    widths += RIGHT_GUARD;

    // Must run before `widths` is moved away; if it throws, the previous symbol is kept.
    std::string text = stringify(widths);
    symbol_ = std::move(widths);
    nr_ = std::string(nr);
    return text;
}

std::string Rss14::stringify(std::string_view symbol)
{
    std::string bytes;
    unsigned bits = 0;
    int filled = 0;
    auto put = [&](unsigned bit) {
        bits = bits << 1 | bit;
        if (++filled == 8) {
            bytes.push_back(static_cast<char>(bits));
            bits = 0;
            filled = 0;
        }
    };
    unsigned colour = 0;
    // "11" gives the bits 01, filled up to the byte 01000000, and so the text "Q" followed by
    // three blanks.
    for (char w : symbol) {
        if (w < '0' || w > '9')
            throw base::ValueError(base::format("element width \"{}\" is not a digit", w));
        for (int i = 0; i < w - '0'; ++i)
            put(colour);
        colour ^= 1;
    }
    // A last incomplete byte is filled with light modules.
    if (filled > 0)
        bytes.push_back(static_cast<char>(bits << (8 - filled)));

    std::string text = base::base64Encode(bytes);
    // "A" is six light modules and "=" only pads, so one blank can stand for both.
    std::replace(text.begin(), text.end(), 'A', ' ');
    std::replace(text.begin(), text.end(), '=', ' ');
    return text;
}

Modules dataBarGlyph(char c)
{
    // "A" still reads as 0 like the blank, but "=" is rejected because it is not in the alphabet.
    const std::size_t value = c == ' ' ? 0 : BASE64.find(c);
    if (value == std::string_view::npos)
        throw base::ValueError(base::format("\"{}\" is no character of DataBar bar-font text", c));
    Modules m(6, '0');
    for (int i = 0; i < 6; ++i)
        if (value >> (5 - i) & 1)
            m[static_cast<std::size_t>(i)] = '1';
    return m;
}

Modules dataBarModules(std::string_view barFontText)
{
    Modules m;
    for (char c : barFontText)
        m += dataBarGlyph(c);
    return m;
}

} // namespace dravo::barcode
