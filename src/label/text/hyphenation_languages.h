#pragma once

#include <string>
#include <utility>
#include <vector>

namespace dravo::label {

/// An ordered choice list: value and display text, in the order offered.
using LanguageChoices = std::vector<std::pair<std::string, std::string>>;

/// The English names of the hyphenation languages that designs may name: 31 base codes
/// ("de" "German") and 34 regional or script codes, named after their base ("de_AT"
/// "German (AT)").
const LanguageChoices& hrLanguages();

/// The choice list of a hyphenation language for the given installed codes: "" " None", then
/// every code under its name from `hrLanguages` (or itself when it has none), all sorted by
/// display text in code-point order, equal texts in code order.
LanguageChoices getLanguages(std::vector<std::string> installed);

/// `getLanguages` of the dictionaries installed, read once per process.
const LanguageChoices& dictLanguages();

} // namespace dravo::label
