/*
 * Reads design content by id, from this server's own stores or, once a data source is set for the
 * process, over HTTP. A local read takes the try-out cache for a "/show/" id, else the record's
 * text, else its blob. Label descriptions are migrated on reading, and the result is kept in
 * memory beside the stored text it came from, so an unchanged design is migrated once while its
 * entry lasts. The kept forms and the process's data source each have their own mutex.
 */
#include "designs/design_content.h"

#include "base/busy.h"
#include "base/config.h"
#include "base/log.h"
#include "base/text.h"
#include "designs/label_migration.h"
#include "label/description/design_fault.h"
#include "label/generator/drawing_task.h"
#include "net/http_client.h"
#include "records/design.h"
#include "store/blob_store.h"
#include "store/database.h"
#include "store/memory_cache.h"
#include "store/model.h"
#include "store/value.h"
#include "web/services.h"

#include <mutex>

namespace dravo::designs {

namespace {

base::Logger& log()
{
    return base::logger("design");
}

/// The most text the kept label descriptions of one server hold, their stored and their current
/// form together; past it they are dropped and kept afresh.
constexpr std::size_t kMostCurrentFormBytes = 32u << 20;

// Guards `processSource`. Readers get a copy, so a request over HTTP runs without holding the
// lock.
std::mutex sourceMutex;
std::optional<DataSource> processSource;

base::Json textOrNull(const std::optional<std::string>& value)
{
    return value ? base::Json(*value) : base::Json();
}

base::Json secondsOrNull(const std::optional<base::DateTime>& value)
{
    return value ? base::Json(value->toSecondsText()) : base::Json();
}

} // namespace

void setDataSource(std::optional<DataSource> source)
{
    std::lock_guard lock(sourceMutex);
    processSource = std::move(source);
}

std::optional<DataSource> dataSource()
{
    std::lock_guard lock(sourceMutex);
    return processSource;
}

net::HttpClientResponse requestDesignBlob(const DataSource& source, std::string_view id)
{
    net::HttpClientRequest request;
    // A url that ends in "/cacheGet" is continued with "?id=...", one that already has a query
    // with "&id=...". Encoding keeps an "&" or "=" inside an id from being read as part of the
    // query.
    request.url = source.url + (source.url.find('?') == std::string::npos ? "?" : "&") +
                  "id=" + base::percentEncode(id) + "&runId=" + base::percentEncode(source.runId);
    return net::HttpClient::fetch(request);
}

std::optional<std::string> fetchDesignBlob(const DataSource& source, std::string_view id)
{
    net::HttpClientResponse answer = requestDesignBlob(source, id);
    if (answer.status == 200)
        return std::move(answer.body);
    log().debug("Retrieving {} returned {}", id, answer.status);
    return std::nullopt;
}

DesignContent::DesignContent(const web::Services& services)
    : DesignContent(services.get<base::Config>(), services.get<store::Database>(),
                    services.get<store::BlobStore>(), services.get<store::MemoryCache>())
{
}

DesignContent::DesignContent(const base::Config& config, store::Database& db,
                             store::BlobStore& blobs, store::MemoryCache& cache)
    : config_(config), db_(db), blobs_(blobs), cache_(cache)
{
}

DesignRead DesignContent::getDesignBlobInternal(std::string_view id) const
{
    DesignRead read;
    try {
        if (id.starts_with("/show/")) {
            // The key is what follows the last slash: "/show/a/b" looks up "b".
            const std::string_view key = id.substr(id.rfind('/') + 1);
            std::optional<store::CacheValue> held = cache_.get(kTryOutSpace, key, kDesignVersion);
            // Set before the entry is looked at, so a miss gives empty content and not "no
            // content".
            read.content = std::string();
            if (held)
                read.content = std::holds_alternative<std::string>(*held)
                                   ? std::get<std::string>(*held)
                                   : base::toJson(std::get<base::Json>(*held));
            return read;
        }
        if (id.empty())
            return read;
        // The columns that decide the content, read in place: a label description that is
        // already kept in its current form costs one comparison of its stored text.
        std::optional<std::string> blobKey, migrate;
        std::optional<base::DateTime> timestamp;
        {
            // This scope ends the database access before a migration or a blob read starts, as
            // both can take long. The column views belong to the row, so whatever is needed
            // afterwards is copied into strings here.
            store::DbAccess access(db_);
            store::Statement row(access, "select owner, status, code, blobKey, timestamp "
                                         "from Design where key_name = ?");
            row.bind(1, id);
            if (!row.step())
                return read;
            if (!row.columnIsNull(0))
                read.owner = std::string(row.columnBytes(0));
            const std::string_view code = row.columnBytes(2);
            if (!code.empty()) {
                read.isText = true;
                // Text of a record with another status is given as stored; only label designs are
                // migrated.
                if (row.columnBytes(1) != records::design_status::Design)
                    read.content = std::string(code);
                else if (!(read.content = keptForm(id, code))) {
                    // No kept form matches the stored text, so the migration is put off until the
                    // row is closed.
                    migrate = std::string(code);
                    timestamp = store::fieldValue<base::DateTime>(row.column(4));
                }
            } else if (!row.columnIsNull(3)) {
                blobKey = std::string(row.columnBytes(3));
            }
        }
        // Tested before `isText`, which is also true for a text that still waits for its
        // migration.
        if (migrate)
            read.content = keepForm(id, std::move(*migrate), timestamp);
        else if (read.isText)
            return read;
        else if (blobKey)
            read.content = blobs_.read(*blobKey);
        else
            log().debug("getDesignBlobInternal: id: {} has no content", id);
    } catch (const label::DesignFault&) {
        throw; // the drawing that reads it has met its limits while it was brought up to date
    } catch (const label::DrawingCancelled&) {
        throw;
    } catch (const base::BusyError&) {
        // These three exceptions pass through to the caller; the handler below would turn them
        // into "no content".
        throw;
    } catch (...) {
        log().exception("getDesignBlobInternal: id: {}", id);
        // Content and `isText` are taken back together, while an owner already read stays in the
        // answer.
        read.content.reset();
        read.isText = false;
    }
    return read;
}

std::optional<std::string> DesignContent::keptForm(std::string_view id,
                                                   std::string_view stored) const
{
    std::lock_guard lock(current_->mutex);
    const auto& forms = current_->forms;
    // The whole stored text is compared, not a time or a version, so an entry made from an older
    // text is simply not found. `keepForm` then replaces it.
    if (const auto it = forms.find(id); it != forms.end() && it->second->stored == stored)
        return it->second->current;
    return std::nullopt;
}

std::string DesignContent::keepForm(std::string_view id, std::string stored,
                                    const std::optional<base::DateTime>& timestamp) const
{
    records::Design origin;
    origin.id = std::string(id);
    origin.timestamp = timestamp;
    auto made = std::make_shared<CurrentForm>();
    // Runs before the lock is taken, so other reads do not wait for a migration. Two threads may
    // therefore migrate the same design at once, and the later one replaces the entry of the
    // earlier. A migration without a result is kept as empty text.
    made->current = updateLabelDescription(stored, config_, &origin).value_or("");
    // Moved only now, because the migration above still reads it.
    made->stored = std::move(stored);
    // Copied for the caller, since `made` moves into the map and another thread may drop it once
    // the lock is released.
    std::string current = made->current;

    const std::size_t bytes = made->stored.size() + made->current.size();
    std::lock_guard lock(current_->mutex);
    auto& forms = current_->forms;
    if (const auto it = forms.find(id); it != forms.end()) {
        // The old entry's share leaves the total before the entry goes. The erase is needed as
        // well, because `emplace` would leave an existing entry unchanged.
        current_->bytes -= it->second->stored.size() + it->second->current.size();
        forms.erase(it);
    }
    // With 20 MiB kept, a new entry of 13 MiB would pass the 32 MiB limit, so all entries are
    // dropped and the new one is kept alone. An entry that is over 32 MiB by itself also empties
    // the map, but is not kept, and its next read migrates again.
    if (current_->bytes + bytes > kMostCurrentFormBytes) {
        forms.clear();
        current_->bytes = 0;
    }
    if (bytes <= kMostCurrentFormBytes) {
        forms.emplace(std::string(id), std::move(made));
        current_->bytes += bytes;
    }
    return current;
}

std::optional<std::string> DesignContent::getDesignBlob(std::string_view id) const
{
    if (id.empty())
        return std::nullopt;
    // Asked first, so a process with a data source does not touch its own stores here.
    if (std::optional<DataSource> source = dataSource())
        return fetchDesignBlob(*source, id);
    return getDesignBlobInternal(id).content;
}

std::optional<base::Json> DesignContent::getDesignMeta(std::string_view id) const
{
    std::optional<base::Json> meta;
    try {
        std::optional<records::Design> design = store::getByKeyName<records::Design>(db_, id);
        if (!design)
            return std::nullopt;
        base::Json m = base::Json::object();
        m["name"] = textOrNull(design->name);
        m["description"] = textOrNull(design->description);
        m["timestamp"] = secondsOrNull(design->timestamp);
        m["created"] = secondsOrNull(design->created);
        m["owner"] = textOrNull(design->owner);
        m["extension"] = textOrNull(design->extension);
        // Assigned before the blob is looked up, so a failure there still leaves the caller the
        // values of the record, without "mime_type".
        meta = m;
        if (design->blobKey && !design->blobKey->empty()) {
            std::optional<store::BlobInfo> info = blobs_.info(*design->blobKey);
            if (info && info->mime_type)
                (*meta)["mime_type"] = *info->mime_type;
        } else {
            (*meta)["mime_type"] = "text/json";
        }
    } catch (...) {
        // A package export leaves out what it cannot describe; it says so itself.
    }
    return meta;
}

} // namespace dravo::designs
