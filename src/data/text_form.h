#pragma once

#include <string>

namespace dravo::base {
class Json;
}

namespace dravo::data {

/// The text that a reader or an analyzer keeps for a value: text unchanged, integers with all
/// their digits, reals in their shortest form (2.5, 100.0, 1e+16), "True", "False" and "None",
/// and containers in their printed form.
std::string textForm(const base::Json& value);

/// The printed form of a value as it appears inside a container: texts quoted, in single
/// quotes unless the text holds a single quote and no double quote, with backslash escapes
/// for the quote, the backslash, tab, line feed, carriage return and every character that is
/// not printable (\x.., \u...., \U........); objects as {'key': value, ...}, arrays as [...].
std::string printedForm(const base::Json& value);

} // namespace dravo::data
