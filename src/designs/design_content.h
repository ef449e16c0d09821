#pragma once

#include "base/clock.h"
#include "base/json.h"
#include "net/http_client.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::base {
class Config;
}
namespace dravo::store {
class BlobStore;
class Database;
class MemoryCache;
} // namespace dravo::store
namespace dravo::web {
class Services;
}

namespace dravo::designs {

/// The memory-cache version under which the try-out page keeps a label description.
inline constexpr std::string_view kDesignVersion = "1";
/// The namespace of those entries.
inline constexpr std::string_view kTryOutSpace = "";

/// What a read of design content gives. "No content" (nothing) differs from empty content.
struct DesignRead {
    std::optional<std::string> content;
    /// True when the content came from the record's `code` (a label description, a master
    /// value set); false for blob and try-out content.
    bool isText = false;
    /// The owner of the record read; nothing when no record was read.
    std::optional<std::string> owner;
};

/// Where `getDesignBlob` reads design content. The server reads its own stores; a label worker
/// process, which has none, asks the server's "/cacheGet" over HTTP.
struct DataSource {
    /// The server's "/cacheGet" (`datasource.url`).
    std::string url;
    /// The server's run id, which authorises the request.
    std::string runId;
};

/// Switches this process's `getDesignBlob` to `source`: set once, before work starts, by a
/// label worker process; nothing switches back. Without it the process reads its own stores.
void setDataSource(std::optional<DataSource> source);
/// The data source set for this process, if any.
std::optional<DataSource> dataSource();

/// Asks `source` for the content of design `id`. Throws SystemError when no answer arrives.
net::HttpClientResponse requestDesignBlob(const DataSource& source, std::string_view id);
/// Reads design content over HTTP from `source`: the body of a 200 answer, else nothing after
/// the debug line "Retrieving ID returned STATUS". Throws SystemError when no answer arrives.
std::optional<std::string> fetchDesignBlob(const DataSource& source, std::string_view id);

/// The read path of design content, over one server's stores.
class DesignContent {
public:
    /// Needs `base::Config`, `store::Database`, `store::BlobStore` and `store::MemoryCache`.
    explicit DesignContent(const web::Services& services);
    /// `config` serves the migration of label descriptions (its font catalogue).
    DesignContent(const base::Config& config, store::Database& db, store::BlobStore& blobs,
                  store::MemoryCache& cache);

    /// The content of design `id`: for "/show/KEY" the try-out entry KEY (empty when the cache
    /// holds none), for a record its `code` when that is not empty (a label design migrated,
    /// not stored back), else its blob. Records of every status are read alike. Never throws:
    /// a failure is logged as "getDesignBlobInternal: id: ID" and gives no content.
    DesignRead getDesignBlobInternal(std::string_view id) const;

    /// The content alone: from this server's stores, or from the process's data source when one
    /// is set. Nothing for an empty id, without a lookup.
    std::optional<std::string> getDesignBlob(std::string_view id) const;

    /// The description of a record that design packages keep: "name", "description",
    /// "timestamp", "created" (to the second), "owner", "extension" and "mime_type" ("text/json"
    /// without a blob, else the blob's content type; left out when that cannot be read).
    /// Nothing when no record has that id. Never throws.
    std::optional<base::Json> getDesignMeta(std::string_view id) const;

private:
    /// A label description in its current form, beside the stored text it was made from.
    struct CurrentForm {
        std::string stored;
        std::string current;
    };

    /// The current form kept for design `id` when it was made from the stored text `stored`.
    std::optional<std::string> keptForm(std::string_view id, std::string_view stored) const;
    /// Migrates the stored label description `stored` of design `id` (stored at `timestamp`)
    /// to its current form, keeps that for the next read and gives it.
    std::string keepForm(std::string_view id, std::string stored,
                         const std::optional<base::DateTime>& timestamp) const;

    const base::Config& config_;
    store::Database& db_;
    store::BlobStore& blobs_;
    store::MemoryCache& cache_;
    /// The migrated label descriptions by design id, shared by the copies of this read path. A
    /// read compares the stored text with the text an entry was made from, so a change of the
    /// design is seen by the next read, whoever made it and however.
    struct CurrentForms {
        std::mutex mutex;
        std::map<std::string, std::shared_ptr<const CurrentForm>, std::less<>> forms;
        std::size_t bytes = 0;
    };
    std::shared_ptr<CurrentForms> current_ = std::make_shared<CurrentForms>();
};

} // namespace dravo::designs
