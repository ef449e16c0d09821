/*
 * Reads stored numbers in three layers. The parsers take text, the readers choose by JSON type and
 * pass text on to the parsers, and the throwing functions call the readers. A failure travels up
 * as an empty optional and becomes a ValueError only in the last layer, where the name of the
 * setting is known. The limits of a design's measures are applied only there too, so infinity and
 * not-a-number pass through the lower layers as numbers.
 */
#include "label/commands/stored_value.h"

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"
#include "label/canvas/design_limits.h"

#include <charconv>
#include <cmath>
#include <string>

namespace dravo::label {

namespace {

/// The text without blanks around it and without one leading "+"; nothing when a sign
/// follows the "+" or nothing is left.
std::optional<std::string_view> numberPart(std::string_view text)
{
    text = base::trim(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // `std::from_chars` takes a leading minus but no plus, hence the removal above. Without
        // this check "+-5" would lose its plus and read as -5.
        if (!text.empty() && (text.front() == '+' || text.front() == '-'))
            return std::nullopt;
    }
    // A lone "+" ends here as well as blank text.
    if (text.empty())
        return std::nullopt;
    return text;
}

std::string shown(const base::Json& value)
{
    return value.isText() ? "\"" + value.text() + "\"" : base::toJson(value);
}

} // namespace

std::optional<double> parseDecimal(std::string_view text)
{
    const auto part = numberPart(text);
    if (!part)
        return std::nullopt;
    double v = 0;
    const char* end = part->data() + part->size();
    // The general format reads decimal and exponent forms and the names of infinity and
    // not-a-number, never hexadecimal, and ignores the locale.
    const auto r = std::from_chars(part->data(), end, v, std::chars_format::general);
    // Both tests are needed: "3 pt" parses without an error but stops after the 3, and "1e999" is
    // used up whole but reports a value out of range.
    if (r.ec != std::errc() || r.ptr != end)
        return std::nullopt;
    return v;
}

std::optional<std::int64_t> parseWholeNumber(std::string_view text)
{
    const auto part = numberPart(text);
    if (!part)
        return std::nullopt;
    std::int64_t v = 0;
    const char* end = part->data() + part->size();
    const auto r = std::from_chars(part->data(), end, v, 10);
    if (r.ec != std::errc() || r.ptr != end)
        return std::nullopt;
    return v;
}

std::optional<double> readReal(const base::Json& value)
{
    if (value.isNumber())
        return value.asReal();
    if (value.isText())
        return parseDecimal(value.text());
    return std::nullopt;
}

std::optional<std::int64_t> readInteger(const base::Json& value)
{
    if (value.isInt()) {
        if (value.isBigInt())
            return std::nullopt;
        return value.asInt();
    }
    if (value.isReal()) {
        // The range is tested before the cast, which is undefined for a double that does not fit.
        // The bounds differ because -2^63 itself is a valid 64-bit integer and 2^63 is not.
        const double v = std::trunc(value.asReal());
        // 2^63 is exact as a double: everything below it in magnitude fits.
        if (!std::isfinite(v) || v >= 9223372036854775808.0 || v < -9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    // Text is not truncated as a real is: the real 3.9 gives 3, the text "3.9" gives nothing.
    if (value.isText())
        return parseWholeNumber(value.text());
    return std::nullopt;
}

double toReal(const base::Json& value, std::string_view what)
{
    const std::optional<double> v = readReal(value);
    if (!v)
        throw base::ValueError(std::string(what) + ": " + shown(value) + " is no number");
    // Not-a-number compares false with any limit, so the magnitude test alone would let it
    // through.
    if (!std::isfinite(*v) || std::abs(*v) > kLargestNumber)
        throw base::ValueError(base::format("{}: {} is out of range (at most {} either way)", what,
                                            shown(value), static_cast<long long>(kLargestNumber)));
    return *v;
}

std::int64_t toInteger(const base::Json& value, std::string_view what)
{
    if (auto v = readInteger(value))
        return *v;
    throw base::ValueError(std::string(what) + ": " + shown(value) + " is no whole number");
}

} // namespace dravo::label
