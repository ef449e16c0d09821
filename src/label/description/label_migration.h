#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::label {

/// The older `readOnly` value of a data reference and the `fieldType` that replaces it.
struct FieldTypeRow {
    std::string_view readOnly;
    std::string_view fieldType;
};
extern const std::array<FieldTypeRow, 5> fieldTypeMap;

/// A member of an entry's `position` (percent of the label): the value that replaces a null or
/// too large one, and the largest value that passes.
struct PositionAxisRow {
    std::string_view member;
    std::int64_t defaultValue;
    std::int64_t max;
};
extern const std::array<PositionAxisRow, 4> positionAxis;

/// The stored design a description is read from, for the report of a failed migration: its
/// id and the time it was last stored. A description given as text has none.
struct DescriptionOrigin {
    std::string design;
    std::string version;
};

/// Brings a stored label description up to the current form: older kind and font names, bitmap
/// mappings, "#Label" page settings, positions, price decimal points and `readOnly` data
/// references. `fontMap` is the font catalogue's table of older font names.
///
/// A description that needed a change comes back rewritten on one line, members in their
/// stored order, added members at the end of their object. One that needed none comes back as
/// the very text passed, spacing and escapes included. The migration is all or nothing: when any
/// part of it fails, `data` comes back unchanged and is drawn as it stands. The failure is the
/// description's, not the server's: "tryupdate" warns of it once per design and version
/// (`origin`), or once per text for a description given as text, and names the entry at fault.
/// It never throws and may run on any number of threads at once.
std::string updateLabelDescription(std::string data,
                                   const std::map<std::string, std::string>& fontMap,
                                   const std::optional<DescriptionOrigin>& origin = std::nullopt);

} // namespace dravo::label
