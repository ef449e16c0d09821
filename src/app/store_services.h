#pragma once

#include "net/mail_outbox.h"
#include "net/smtp_client.h"
#include "net/thread_pool.h"
#include "records/store_shelf_records.h"
#include "store/blob_store.h"
#include "store/database.h"
#include "store/memory_cache.h"

namespace dravo::base {
class Config;
}

namespace dravo::web {
class Services;
}

namespace dravo::app {

/// The stored state of one server: its database with the blob store and the job labels'
/// shelf-label look-ups on it, the memory cache and the mail client with its outbox. Made after the
/// configuration is loaded, by the server and by tool verbs alike, and kept until every pool has
/// been joined.
class StoreServices {
public:
    /// Reads the `database` and `email` sections (AttributeError naming an absent key) and
    /// brings every table up to date; a table that cannot be is a failure of the start.
    explicit StoreServices(const base::Config& config);

    /// Enters each service in `services` by its type.
    void provideTo(web::Services& services);

    store::Database& database() { return database_; }
    store::BlobStore& blobs() { return blobs_; }
    /// What whoever makes job labels reads of groups, tag bindings and base stations.
    label::ShelfRecords& shelfRecords() { return shelf_; }
    store::MemoryCache& cache() { return cache_; }
    net::SmtpClient& mail() { return mail_; }
    /// Sends mails in the background on a pool of its own.
    net::MailOutbox& outbox() { return outbox_; }

private:
    store::Database database_;
    store::BlobStore blobs_;
    records::StoreShelfRecords shelf_{database_};
    store::MemoryCache cache_;
    net::SmtpClient mail_;
    net::ThreadPool mailPool_{2, "mail"}; // joined before the client goes away
    net::MailOutbox outbox_{mail_, mailPool_};
};

} // namespace dravo::app
