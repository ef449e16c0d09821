#pragma once

#include "base/json.h"

#include <optional>
#include <string>

namespace dravo::store {
class BlobStore;
class Database;
} // namespace dravo::store

namespace dravo::designs {

class DesignStore;

/// Creates the record `id` from content that an importer hands over, and returns `id`. An id
/// that already has a record is returned at once and nothing changes.
///
/// `meta` is a design meta: "name" and "description" must be there (null stands as null);
/// "extension" defaults to "" and "mime_type", used for blob kinds, to
/// "application/octet-stream". Content of "Design", "Master" and "Folder" records goes into
/// `code`; every other kind into a new blob. Nothing is announced and no preview is queued.
///
/// Throws KeyError, before anything is written, for a meta without name or description, and
/// what the blob store throws, storing no record and leaving no blob, when the blob cannot be
/// stored.
///
/// With `designs` the record is stored through it (`DesignStore::put`), and a visitor's content
/// is charged to the visitors' sum before any of it is stored: past their budget
/// `web::OutOfRoom`, and nothing is stored.
std::string writeBlob(store::Database& db, store::BlobStore& blobs, const std::string& id,
                      const std::string& userId, const std::string& type, const base::Json& meta,
                      const std::string& content, const std::string& parentDesign = "",
                      bool isParent = false, const DesignStore* designs = nullptr);

} // namespace dravo::designs
