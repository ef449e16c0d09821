#pragma once

#include "base/json.h"
#include "base/memo_cache.h"
#include "data/job_parser.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dravo::form {

/// Where keyed look-ups read data files: the design store's read path.
class DesignBlobs {
public:
    virtual ~DesignBlobs() = default;
    /// The stored content of the design `id`, or nothing when it cannot be read (no such
    /// design, a blob that is gone).
    virtual std::optional<std::string> getDesignBlob(std::string_view id) = 0;
};

/// The master-data records of one data design, each filed under its value at a key path. The
/// file is read once, by the job data reader that production uses, taking one record per
/// occurrence of the label path; afterwards the table is only read, so one object serves many
/// threads at once.
///
/// Keys compare by value as the readers give them: a text never equals a number, a record
/// without a value at the key path is filed under null, and of two records with one key the
/// later wins. Record copies share their value strings with the reader's.
class KeyAccess {
public:
    /// One record and the key it is filed under.
    struct Entry {
        base::Json key;
        data::RecordValues values;
    };

    /// Reads the design `id` with the reader named `dataParser` ("jparser.ReadCsvJob", ...).
    /// A design that cannot be read gives an empty table. ValueError for a reader name
    /// without a module, KeyError for one naming no reader; the reader's own failures
    /// reach the caller.
    KeyAccess(DesignBlobs& designs, std::string_view id, std::string_view dataParser,
              std::string labelPath, std::string keyPath);

    /// What the record filed under `key` holds at `xpath`; "" when there is no such record
    /// or it holds nothing there. Never throws.
    base::Json getData(const base::Json& key, std::string_view xpath) const;

    const std::string& keyPath() const { return keyPath_; }
    /// Every record, one a key, in the order their keys were first met.
    const std::vector<Entry>& record() const { return records_; }
    /// Whether the design's content could be read.
    bool contentRead() const { return contentRead_; }
    /// What the table holds in memory, about: the content it was read from (the reader's
    /// document, which printed values may still need), and each record's key, values and paths
    /// with their place in the table.
    std::size_t heldBytes() const { return heldBytes_; }

private:
    void parse(data::JobParser& reader);
    const Entry* find(const base::Json& key) const;

    std::string keyPath_;
    std::vector<Entry> records_;
    /// Canonical key text to the position in `records_`.
    std::unordered_map<std::string, std::size_t> index_;
    bool contentRead_ = false;
    std::size_t heldBytes_ = 0;
};

/// The shared key accessors of one server: at most 20 tables, one for each set of arguments,
/// built at first use, holding at most `kBudgetBytes` together (`KeyAccess::heldBytes`); a
/// table that would hold more than a quarter of it is read for each look-up instead. When full,
/// the table built earliest leaves first, whatever its use. The
/// owners of data files call `clear` after a file changed, so that the next look-up reads it
/// again. A table whose design could not be read, or which was being built while the cache
/// was cleared, is handed to its caller and not kept.
class KeyAccessors {
public:
    /// `designs` must outlive this object.
    explicit KeyAccessors(DesignBlobs& designs) : designs_(designs) {}

    /// The table of the data design `id` read with `dataParser`, one record for each
    /// `labelPath`, filed under `keyPath`. The errors of `KeyAccess`; a failed build keeps
    /// nothing.
    std::shared_ptr<const KeyAccess> get(const std::string& id, const std::string& dataParser,
                                         const std::string& labelPath, const std::string& keyPath);
    /// Forgets every table.
    void clear() { cache_.clear(); }

    std::size_t hits() const { return cache_.hits(); }
    std::size_t misses() const { return cache_.misses(); }
    /// What the tables kept hold together.
    std::size_t heldBytes() const { return cache_.weight(); }

    static constexpr std::size_t kBudgetBytes = std::size_t(64) << 20;

private:
    DesignBlobs& designs_;
    base::MemoCache<std::array<std::string, 4>, std::shared_ptr<const KeyAccess>> cache_{
        20, kBudgetBytes};
};

} // namespace dravo::form
