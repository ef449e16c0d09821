/*
 * Turns input text into the parts of a printed price. formatPrice runs the chain: priceInputText
 * reduces the input to one kind of decimal point, the result is parsed, writeFixed writes it with
 * "." and "," in fixed roles, and cutPrice splits that neutral form and puts in the separators of
 * the chosen format. priceRuns is a separate last step that adds the currency symbol and sizes.
 * The functions keep no state and share only the constant format table.
 */
#include "label/text/price_format.h"

#include "base/error.h"
#include "base/text.h"

#include <charconv>
#include <cmath>

namespace dravo::label {

// Formats 1 to 6 print "," as the decimal point, 7 to 12 ".". The ungrouped formats keep a
// group separator that never shows.
const std::array<PriceFormat, 12> priceFormats{{
    {"1.234,56", true, ".", ",", CurrencyPosition::None},
    {"$ 1.234,56", true, ".", ",", CurrencyPosition::Before},
    {"1.234,56 $", true, ".", ",", CurrencyPosition::After},
    {"1234,56", false, ".", ",", CurrencyPosition::None},
    {"$ 1234,56", false, ".", ",", CurrencyPosition::Before},
    {"1234,56 $", false, ".", ",", CurrencyPosition::After},
    {"1,234.56", true, ",", ".", CurrencyPosition::None},
    {"$ 1,234.56", true, ",", ".", CurrencyPosition::Before},
    {"1,234.56 $", true, ",", ".", CurrencyPosition::After},
    {"1234.56", false, ",", ".", CurrencyPosition::None},
    {"$ 1234.56", false, ",", ".", CurrencyPosition::Before},
    {"1234.56 $", false, ",", ".", CurrencyPosition::After},
}};

const PriceFormat* priceFormat(long long number)
{
    // Tested before the cast, since 0 or a negative number would otherwise become a huge index.
    if (number < 1 || number > static_cast<long long>(priceFormats.size()))
        return nullptr;
    return &priceFormats[static_cast<std::size_t>(number - 1)];
}

std::string priceInputText(std::string_view value, std::string_view decimalPoint)
{
    // The real decimal points are marked first so that the loop can drop the remaining "." and ","
    // as separators. With "," as the point, "1.234,56" becomes "1.234@56" and then "1234.56". With
    // an empty point nothing is marked, so "12.50" becomes "1250".
    std::string marked =
        decimalPoint.empty() ? std::string(value) : base::replaceAll(value, decimalPoint, "@");
    std::string out;
    out.reserve(marked.size());
    for (char c : marked) {
        if (c == '.' || c == ',')
            continue;
        out.push_back(c == '@' ? '.' : c);
    }
    return out;
}

namespace {

// Commas between groups of three digits of the integer part, after any sign.
std::string groupDigits(std::string_view integer)
{
    std::string out;
    std::size_t start = 0;
    if (!integer.empty() && integer.front() == '-') {
        out.push_back('-');
        start = 1;
    }
    const std::size_t digits = integer.size() - start;
    for (std::size_t i = 0; i < digits; ++i) {
        // A comma goes in where the digits still to come are a multiple of three, but not before
        // the first digit: "-1234567" has seven digits, gets commas at i = 1 and i = 4, and
        // becomes "-1,234,567".
        if (i != 0 && (digits - i) % 3 == 0)
            out.push_back(',');
        out.push_back(integer[start + i]);
    }
    return out;
}

bool allZeros(std::string_view digits, bool signAllowed)
{
    if (signAllowed && !digits.empty() && digits.front() == '-')
        digits.remove_prefix(1);
    // An empty text is not zero, so an empty fraction is never replaced by a dash.
    if (digits.empty())
        return false;
    for (char c : digits)
        if (c != '0')
            return false;
    return true;
}

} // namespace

std::string writeFixed(double value, int precision, bool grouped)
{
    if (!std::isfinite(value))
        throw base::ValueError("A price must be a finite number");
    if (precision < 0 || precision > maxPricePrecision)
        throw base::RangeError("A price has 0 to " + std::to_string(maxPricePrecision) +
                               " fraction digits");
    // 1e308 has 309 integer digits; sign, point and the fraction come on top.
    std::string buf(320 + static_cast<std::size_t>(precision), '\0');
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                 std::chars_format::fixed, precision);
    if (r.ec != std::errc())
        throw base::ValueError("The price cannot be written");
    // to_chars writes no terminator and reports the end in r.ptr; the unused rest of the buffer is
    // cut off here.
    buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
    if (!grouped)
        return buf;
    // At precision 0 there is no point, and the whole text is the integer part. Grouping stops at
    // the point so that fraction digits never get commas.
    const std::size_t point = buf.find('.');
    const std::string_view whole(buf.data(), point == std::string::npos ? buf.size() : point);
    return groupDigits(whole) + (point == std::string::npos ? "" : buf.substr(point));
}

PriceText cutPrice(std::string_view written, int precision, const PriceFormat& format,
                   const PriceOptions& options)
{
    // Works on the integer part before the decimal point is appended; a "," appended earlier would
    // be replaced as well.
    const auto separate = [&](std::string_view integer) {
        return format.groupSeparator == "," ? std::string(integer)
                                            : base::replaceAll(integer, ",", format.groupSeparator);
    };
    // The text has no point to split at, and it is returned before the dash and decimal point
    // options are looked at.
    if (precision == 0)
        return {separate(written), ""};

    const std::size_t point = written.find('.');
    PriceText price{separate(written.substr(0, point)),
                    point == std::string_view::npos ? "" : std::string(written.substr(point + 1))};
    // The integer part is zero only as written by `writeFixed` ("0" or "-0"): once a group
    // separator is in it, it is not.
    if (options.dashFull && allZeros(price.integer, true))
        price.integer = "-";
    // Determined before the fraction can turn into "-", because the test for "SKIP" needs the
    // answer for the digits.
    const bool zeroFraction = allZeros(price.fraction, false);
    if (options.dashPartial == "YES" && zeroFraction)
        price.fraction = "-";
    // Dropping the fraction also leaves out the decimal point: 5.00 prints as "5", while "YES"
    // gives "5." and "-" in a format with "." as its point.
    if (options.dashPartial == "SKIP" && zeroFraction)
        price.fraction.clear();
    else if (options.printDecimalPoint)
        price.integer += format.decimalPoint;
    return price;
}

std::optional<PriceText> formatPrice(std::string_view value, std::string_view decimalPoint,
                                     const PriceFormat& format, int precision,
                                     const PriceOptions& options)
{
    const std::optional<double> number =
        base::parseReal(base::trim(priceInputText(value, decimalPoint)));
    // Rejecting a value that is not finite here gives an empty result where writeFixed would
    // throw.
    if (!number || !std::isfinite(*number))
        return std::nullopt;
    return cutPrice(writeFixed(*number, precision, format.grouped), precision, format, options);
}

PriceRuns priceRuns(const PriceText& price, CurrencyPosition position, const std::string& currency,
                    double currencySize, double subSize)
{
    // Text and sizes are parallel lists, so each case must list both in the same order.
    switch (position) {
    case CurrencyPosition::Before:
        return {{currency, price.integer, price.fraction}, {currencySize, 1.0, subSize}};
    case CurrencyPosition::After:
        return {{price.integer, price.fraction, currency}, {1.0, subSize, currencySize}};
    case CurrencyPosition::None:
        break;
    }
    return {{price.integer, price.fraction}, {1.0, subSize}};
}

} // namespace dravo::label
