#pragma once

#include "base/json.h"
#include "store/database.h"
#include "store/schema.h"

#include <cstdint>
#include <optional>
#include <string>

namespace dravo::shelf {

/// A shelf-label tag that exists only as this record: the tag service answers for it as a base
/// station answers for its tags, and keeps the last picture sent to it. Keyed by `id`, a random
/// UUID. Nothing makes `owner` and `tagId` unique together; the tag service takes the first
/// record of a user that carries a tag id.
struct VirtualTag : store::Record {
    std::optional<std::string> id;
    /// Base64 of the last upload, as it came; never indexed.
    std::optional<std::string> image;
    std::optional<std::int64_t> battery;
    std::optional<std::int64_t> signalStrength;
    std::optional<std::int64_t> xSize;
    std::optional<std::int64_t> ySize;
    /// The number of shades the display shows.
    std::optional<std::int64_t> levels;
    std::optional<std::string> colors;
    std::optional<std::string> tagId;
    /// The user the tag belongs to.
    std::optional<std::string> owner;

    static const store::Schema<VirtualTag>& schema();
};

/// The tag status a station answers for one tag: "status", "battery", "signalStrength",
/// "xSize", "ySize", "levels", "colors" in this order, unset numbers as null. Never the
/// picture, the id, the tag id or the owner.
base::Json tagStatus(const VirtualTag& tag);

/// Makes the tables of this room.
void createTables(store::Database& db);

} // namespace dravo::shelf
