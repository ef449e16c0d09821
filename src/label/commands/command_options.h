#pragma once

#include "base/json.h"

#include <string>
#include <string_view>

namespace dravo::label {

/// Marks a text of a command form for the translation catalogue. The form keeps the English
/// text; it is translated when the form description is rendered for a user.
constexpr const char* _(const char* text)
{
    return text;
}

/// The yes/no choice of command forms: "NO" before "YES", each to its label.
const base::JsonObject& ynList();

/// The nine alignments, from alignment code to label, in the order NW, N, NE, W, Z, E, SW, S,
/// SE. The code names the point of the field's box where content is placed; "Z" is the centre.
const base::JsonObject& alignList();

/// The alignment code that names, inside content turned by `direction` ("0", "90", "180",
/// "270"), the place that `align` names on the label. KeyError for another direction or a code
/// that is none of the nine.
const std::string& normalizedAlign(std::string_view direction, std::string_view align);

/// The whole remapping: each direction to a map from each code (in the order of `alignList`)
/// to the code in the turned frame.
const base::JsonObject& normalizedAlignList();

/// The four directions, from stored value ("0", "90", "180", "270") to the label the editor
/// shows: a name, two TABs and an arrow. The labels are not translated.
const base::JsonObject& directions();

} // namespace dravo::label
