#pragma once

#include "base/clock.h"
#include "store/database.h"
#include "store/schema.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::records {

/// The kinds of resource a `Design` record holds, as stored in `status`.
namespace design_status {
inline constexpr std::string_view Design = "Design";   ///< a label design; content in `code`
inline constexpr std::string_view Master = "Master";   ///< a master value set; content in `code`
inline constexpr std::string_view Folder = "Folder";   ///< a folder; no content, `isParent` true
inline constexpr std::string_view Graphic = "Graphic"; ///< an image; content in the blob
inline constexpr std::string_view Font = "Font";       ///< a TrueType font; content in the blob
inline constexpr std::string_view Data = "Data";       ///< a job data file; content in the blob
inline constexpr std::string_view Package = "Package"; ///< a design package (zip); in the blob
inline constexpr std::string_view Deleted = "Deleted"; ///< deleted by its owner, awaiting purge
} // namespace design_status

/// Every resource a user keeps: label designs, master labels, folders, graphics, fonts, data
/// files and design packages. Keyed by `id` (the key name always equals it). The kind is
/// `status`; the content is `code` when that is non-empty, else the blob named by `blobKey`.
/// Folders form a tree through `parentDesign`, which is "" at the top level or the id of a
/// "Folder" record. Lists and queries leave out records whose `status` is "Deleted".
///
/// The record carries no lock of its own: of two writers of one record the later `put`
/// replaces the whole row.
struct Design : store::Record {
    std::optional<std::string> id;
    std::optional<std::string> name;
    /// Free text; never searched, so not indexed.
    std::optional<std::string> description;
    /// UTC time of the last store, set by every `put`.
    std::optional<base::DateTime> timestamp = base::DateTime::now();
    /// UTC time of the first store, kept by later ones.
    std::optional<base::DateTime> created = base::DateTime::now();
    /// The owning user's id, or a temporary identity ("T" and a UUID) of a visitor.
    std::optional<std::string> owner;
    std::optional<std::string> status;
    /// Text content: a label description or a master value set (JSON text).
    std::optional<std::string> code;
    /// Key of the blob holding binary content.
    std::optional<std::string> blobKey;
    /// The template group in which a label design is offered to every user (column
    /// "template"); "" for an ordinary resource. Only an Admin sets it.
    std::optional<std::string> templateGroup = std::string();
    std::optional<std::string> parentDesign = std::string();
    std::optional<bool> isParent = false;
    /// The preview of a label design as a "data:image/png;base64," URL; empty until drawn.
    std::optional<std::string> preview;
    /// Openings from the public gallery; meaningful only for public designs.
    std::optional<std::int64_t> numViews;
    std::optional<bool> isPublic;
    /// The id of the owner's cloud-drive copy; no drive client is built, so it stays empty.
    std::optional<std::string> driveId;
    /// File extension of the content with its leading dot (".ttf", ".jpg"), or "".
    std::optional<std::string> extension = std::string();

    /// A record of kind `status` keyed by `id`, owned by `owner`.
    static Design make(std::string id, std::string owner, std::string_view status);

    /// True when `status` names the kind `kind`.
    bool is(std::string_view kind) const { return status && *status == kind; }
    /// True when the record holds its content as text.
    bool hasCode() const { return code && !code->empty(); }

    static const store::Schema<Design>& schema();
};

/// Creates or updates the tables of the shared record types (designs, groups, routes,
/// printers, shelf labels).
void createTables(store::Database& db);

} // namespace dravo::records
