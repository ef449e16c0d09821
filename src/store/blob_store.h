#pragma once

#include "store/model.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::store {

/// "/blob/KEY": the link by which pages and records address the blob `key`.
std::string blobHref(std::string_view key);
/// The key in a link "/blob/KEY"; nothing for any other link, and for "/blob/" with no key.
std::optional<std::string> blobKeyOf(std::string_view href);

/// What the store knows of one blob (table BlobModel): its content type, file name and size,
/// when it was made, and for an upload slot the path that receives the upload with the
/// `type` and `user` it was made for. The key is the blob key.
struct BlobInfo : Record {
    std::optional<std::string> filename;
    std::optional<std::string> mime_type;
    std::optional<std::int64_t> size;
    std::optional<std::string> success_path;
    std::optional<std::string> type;
    std::optional<std::string> user;
    std::optional<base::DateTime> creation = base::DateTime::now();

    const std::string& key() const { return *key_name; }
    static const Schema<BlobInfo>& schema();
};

class BlobWriter;

/// Blobs on the database: the bytes in table BLOB (`ID`, `CONTENT`), their descriptions in
/// BlobModel. Blob keys are random UUIDs in text form; "/blob/" and the key address a blob
/// in pages and records. Safe to use from any thread; each call is one access block.
class BlobStore {
public:
    explicit BlobStore(Database& db) : db_(db) {}

    /// Creates both tables when missing; part of the start-up step that creates the models'
    /// tables.
    void createTables();

    Database& database() { return db_; }

    /// The piece in which large content is written and read: what a blob costs in memory on
    /// its way into the store or out of it, beside the content's own bytes.
    static constexpr std::size_t kPieceBytes = std::size_t(1) << 20;

    /// The largest content that one blob may have: what the database library takes in one
    /// value, less room for the rest of its row. Larger content cannot be written.
    static std::uint64_t largestContent();

    /// The description of a blob, or nothing.
    std::optional<BlobInfo> info(std::string_view key);
    void putInfo(BlobInfo& info) { put(db_, info); }
    /// Every description (blobs without one are not listed).
    Query<BlobInfo> infos() { return Query<BlobInfo>(db_); }

    /// The whole content, or nothing after the error line "Could not find blob KEY". Read in
    /// pieces into the string it returns: the content is held once.
    std::optional<std::string> read(std::string_view key);
    /// The content under `key`, to be read a piece at a time for as long as its reader takes
    /// (a download): see `BlobStream`. Nothing when there is none, or when it is text (which
    /// only a store written by hand holds, and which `read` takes whole).
    std::unique_ptr<BlobStream> stream(std::string_view key);
    /// True when content is stored under `key` (an upload slot has none until it is filled).
    bool hasContent(std::string_view key);
    /// Stores `content` as the blob's whole content, replacing earlier content, and records
    /// its size in the description when there is one. Content larger than a piece is written
    /// a piece at a time, so the store takes no copy of it; a write that fails half way leaves
    /// the earlier content (or none) as it was.
    /// `stored` hears of each piece once the store has taken it, and may let its memory go.
    void write(std::string_view key, std::string_view content,
               const std::function<void(std::string_view)>& stored = {});
    /// Removes the content (none is no failure), then the description.
    void remove(std::string_view key);

    /// Makes an upload slot: a description under a new key whose `success_path` is
    /// `successPath` and whose `type` and `user` are the first values of those parameters in
    /// its query ("" when absent). Returns "/eeupload/KEY?type=TYPE&user=USER".
    std::string createUploadUrl(std::string_view successPath);

    /// Stores `content` as a new blob under a new key, with its description, and returns the
    /// key. Throws when the content cannot be stored (a full disk), after removing the
    /// description as far as it can: no record may name a blob whose bytes were not kept.
    std::string add(std::string_view content, std::string mimeType = "application/octet-stream",
                    std::optional<std::string> fileName = std::nullopt);
    /// Starts a new blob under a new key with that content type and file name.
    BlobWriter create(std::string mimeType = "application/octet-stream",
                      std::optional<std::string> fileName = std::nullopt);
    /// Writes the blob named `fileName` (a key from `create`); a missing description is made
    /// with the name as key and file name.
    BlobWriter open(std::string fileName);

private:
    void writeInPieces(DbAccess& access, std::string_view key, std::string_view content,
                       const std::function<void(std::string_view)>& stored);

    Database& db_;
};

/// Reads and replaces the content of one blob.
class BlobReader {
public:
    BlobReader(BlobStore& store, std::string key) : store_(store), key_(std::move(key)) {}
    const std::string& key() const { return key_; }
    /// A fresh read of the whole content at each call, or nothing (logged) when none is stored.
    std::optional<std::string> read() const { return store_.read(key_); }
    void write(std::string_view content) const { store_.write(key_, content); }

private:
    BlobStore& store_;
    std::string key_;
};

/// Writes one new blob: `write` stores the data as the blob's whole content at once (a later
/// write replaces it), `finalize` checks that content is there, and `blobKey` names the blob.
class BlobWriter {
public:
    const std::string& fileName() const { return key_; }
    /// Returns the number of bytes written.
    std::size_t write(std::string_view data);
    /// Throws KeyError when nothing was written under the name.
    void finalize();
    /// The blob key of the finished blob: the file name itself.
    const std::string& blobKey() const { return key_; }

private:
    friend class BlobStore;
    BlobWriter(BlobStore& store, std::string key) : store_(store), key_(std::move(key)) {}
    BlobStore& store_;
    std::string key_;
};

} // namespace dravo::store
