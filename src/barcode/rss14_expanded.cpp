/*
 * Turns data in application identifier notation into bar-font text: encodeSymbol gets the bit
 * stream from toBinary, and encodeExpanded cuts it into 12-bit values that index the width tables
 * in tables_. A weighted checksum over those values picks the check character, which precedes the
 * data. The widths gathered on the way yield the returned text and then become symbol_.
 */
#include "barcode/rss14_expanded.h"

#include "barcode/application_id.h"
#include "barcode/rss14_data.h"
#include "base/error.h"
#include "base/format.h"
#include "base/text.h"

#include <vector>

namespace dravo::barcode {

namespace {

constexpr int CHARACTER_BITS = 12;
constexpr std::size_t FEWEST_DATA_CHARACTERS = 3;
constexpr std::size_t MOST_DATA_CHARACTERS = 21;
constexpr int CHECK_MODULUS = 211;

/// The 12-bit data characters of a bit stream, most significant first. Zero groups at its
/// front are no characters.
std::vector<int> dataCharacters(std::string_view bits)
{
    for (char b : bits)
        if (b != '0' && b != '1')
            throw base::ValueError(base::format("bit stream holds \"{}\"", b));
    // Without any 1 nothing is significant, so the count is 0 and the range check throws.
    const std::size_t first = std::min(bits.find('1'), bits.size());
    const std::string_view significant = bits.substr(first);
    const std::size_t count = (significant.size() + CHARACTER_BITS - 1) / CHARACTER_BITS;
    if (count < FEWEST_DATA_CHARACTERS || count > MOST_DATA_CHARACTERS)
        throw base::RangeError(
            base::format("a DataBar Expanded symbol holds 3 to 21 data characters, not {}", count));

    std::vector<int> chars(count, 0);
    // The first character takes the bits left over at the front.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The first width is 1 to 12: 35 significant bits make characters of 11, 12 and 12 bits.
        const std::size_t width =
            i == 0 ? significant.size() - (count - 1) * CHARACTER_BITS : CHARACTER_BITS;
        for (std::size_t j = 0; j < width; ++j)
            chars[i] = chars[i] << 1 | (significant[pos++] - '0');
    }
    return chars;
}

} // namespace

std::string Rss14Expanded::encodeExpanded(std::string_view bits)
{
    const std::vector<int> data = dataCharacters(bits);
    const Rss14Tables& t = tables_;
    const auto n = static_cast<std::int64_t>(data.size());
    const std::int64_t symbols = n + 1;
    // Two neighbouring characters share a finder, the check character included: 3 data characters
    // need 2 finders, 4 need 3.
    const std::int64_t finders = (symbols + 1) / 2;
    const auto& factorTable = entry(t.factors, finders, "factors");
    const auto& finderTable = entry(t.finder, finders, "finder");

    std::int64_t checkSum = 0;
    for (std::int64_t i = 0; i < n; ++i)
        checkSum += entry(t.expCheck2, data[static_cast<std::size_t>(i)], "expCheck2") *
                    entry(factorTable, i, "factors");
    checkSum %= CHECK_MODULUS;
    // The symbol count goes into the check value: 21 data characters give at most 210 + 211 * 18 =
    // 4008, still within 12 bits.
    const std::int64_t checkValue = checkSum + CHECK_MODULUS * (symbols - 4);

    // Characters left of a finder (the check character and odd places) read in rule order,
    // those right of a finder backwards.
    std::string widths;
    widths += LEFT_GUARD;
    widths += entry(t.expEncode[1], checkValue, "expEncode");
    widths += entry(finderTable, 0, "finder");
    // Three data characters give the order check, finder 0, data 0, data 1, finder 1, data 2.
    for (std::int64_t i = 0; i < n; ++i) {
        widths += entry(t.expEncode[static_cast<std::size_t>(i % 2)],
                        data[static_cast<std::size_t>(i)], "expEncode");
        if (i % 2 == 1)
            widths += entry(finderTable, (i + 1) / 2, "finder");
    }
    widths += RIGHT_GUARD;

    // The text must be made before widths is moved from.
    std::string text = stringify(widths);
    symbol_ = std::move(widths);
    return text;
}

std::string Rss14Expanded::encodeSymbol(std::string_view nr)
{
    nr_ = std::string(nr);
    const std::optional<std::string> serialized = encodeApplication(nr);
    if (!serialized)
        throw base::ValueError(
            base::format("\"{}\" is no GS1 data in application identifier notation", nr));
    // In UTF-32 the leading FNC1 is one element, so substr(1) drops it whole.
    const std::u32string elements = base::toUtf32(*serialized);
    return encodeExpanded(toBinary(std::u32string_view(elements).substr(1)));
}

} // namespace dravo::barcode
