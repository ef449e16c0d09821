#pragma once

#include "base/json.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace dravo::label {

// Readers of the numbers that stored designs hold. The designer writes numbers either as JSON
// numbers or as text, so every reader takes both. Text is read whole and without regard to the
// locale: blanks around it and one leading "+" are allowed, a decimal comma, hexadecimal and
// trailing characters are not. "12,5" therefore reads as nothing, never as 12.

/// A decimal number in text: "12.5", " +3 ", "1e3", "3.", ".5", "inf", "nan".
std::optional<double> parseDecimal(std::string_view text);
/// A whole decimal number in text: "42", " -7 ", "+3"; not "3.0", "1e3" or "0x10".
std::optional<std::int64_t> parseWholeNumber(std::string_view text);

/// A JSON number as it is, or text read by `parseDecimal`. Nothing for any other value
/// (null, booleans, lists, objects) and for text that is no number.
std::optional<double> readReal(const base::Json& value);
/// A JSON integer as it is, a JSON real truncated towards zero (3.9 gives 3), or text read by
/// `parseWholeNumber`. Nothing for a real that is not finite or lies beyond 64 bits, and for
/// anything `readReal` refuses.
std::optional<std::int64_t> readInteger(const base::Json& value);

/// `readReal`, or ValueError naming `what` and the value. A design's numbers are measures,
/// sizes and shares: one that is not finite or beyond `kLargestNumber` either way is refused
/// the same way.
double toReal(const base::Json& value, std::string_view what);
/// `readInteger`, or ValueError naming `what` and the value.
std::int64_t toInteger(const base::Json& value, std::string_view what);

} // namespace dravo::label
