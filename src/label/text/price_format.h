#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::label {

/// Where a price shows its currency symbol.
enum class CurrencyPosition { None = 1, Before = 2, After = 3 };

/// One of the twelve price formats: whether the integer digits are grouped, the characters
/// printed as group separator and decimal point, and where the currency goes.
struct PriceFormat {
    std::string_view caption; ///< the format applied to 1234.56 with "$", for the editor
    bool grouped;
    std::string_view groupSeparator;
    std::string_view decimalPoint;
    CurrencyPosition currency;
};

/// The formats by number, 1 to 12, in that order (`priceFormats[0]` is format 1).
extern const std::array<PriceFormat, 12> priceFormats;

/// Format `number`, or null when there is no such format.
const PriceFormat* priceFormat(long long number);

/// The input text with `decimalPoint` (any number of characters; empty: none) as its only
/// decimal point: each occurrence becomes "." and every other "." and "," is taken for a group
/// separator and dropped. An "@" already in the input is a decimal point too.
std::string priceInputText(std::string_view value, std::string_view decimalPoint);

/// The most fraction digits a price is written with; a stored precision above it cannot be
/// drawn on any label and draws nothing.
inline constexpr int maxPricePrecision = 1000;

/// `value` in fixed notation with `precision` fraction digits, "." as the decimal point and,
/// when `grouped`, "," between each group of three integer digits. The digits are those of the
/// exact binary value, rounded to the nearest with a tie going to the even digit, so 2.675
/// gives 2.67 and 2.5 at precision 0 gives 2. Throws ValueError for a value that is not finite and
/// RangeError for a precision outside 0 to `maxPricePrecision`.
std::string writeFixed(double value, int precision, bool grouped);

/// The choices that cut a written price into its parts.
struct PriceOptions {
    bool dashFull = false;          ///< a zero integer part prints as "-"
    std::string dashPartial = "NO"; ///< "YES": a zero fraction prints as "-"; "SKIP": dropped
    bool printDecimalPoint = true;
};

/// A price cut for drawing: the integer part, which ends in the decimal point when one is
/// printed, and the fraction part.
struct PriceText {
    std::string integer;
    std::string fraction;
};

/// Cuts a number written by `writeFixed` into its parts in `format`'s separators.
PriceText cutPrice(std::string_view written, int precision, const PriceFormat& format,
                   const PriceOptions& options);

/// The price that `value` reads as: `priceInputText`, read as a decimal number (sign, point and
/// exponent allowed, blanks around it ignored), written and cut. Nothing when it does not read
/// as a finite number.
std::optional<PriceText> formatPrice(std::string_view value, std::string_view decimalPoint,
                                     const PriceFormat& format, int precision,
                                     const PriceOptions& options);

/// The runs of one price line, in drawing order, with their sizes relative to the integer
/// part. Empty runs stay: the largest relative size sets the line height.
struct PriceRuns {
    std::vector<std::string> text;
    std::vector<double> relSize;
};

/// Places the currency symbol by `position`, at `currencySize`; the fraction goes at
/// `subSize` (both fractions of the integer part's size).
PriceRuns priceRuns(const PriceText& price, CurrencyPosition position, const std::string& currency,
                    double currencySize, double subSize);

} // namespace dravo::label
