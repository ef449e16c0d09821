#pragma once

#include "base/json.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dravo::push {
class PubSub;
}
namespace dravo::store {
class Database;
}

namespace dravo::production {

/// Told of a store of the operator's form: gets the new value set.
using MasterCallback = std::function<void(const base::Json& values)>;

/// The one owner of master labels: the value set from which one production-line device prints
/// (which label, its field values, the counters of the production), kept as the `code` of a
/// design record of kind "Master" keyed by the master id, beside a cached set in this object.
///
/// Callers never share a value set: every read hands out a copy, and every change is one
/// operation under that master's own lock. A change that was worked out from an older read
/// carries that read's "$version", and it is tested under the lock: once a store has given the
/// master a new version, such a change is refused, so nothing written later carries the values
/// that the store replaced. Publishing and change callbacks run after the lock is released, and
/// no lock of this object is held while a label is drawn.
///
/// A record of another kind under a master's id counts as no master: nothing here reads or
/// changes it. The database and the publish front must outlive this object.
class MasterLabels {
public:
    MasterLabels(store::Database& db, push::PubSub& pubSub);
    MasterLabels(const MasterLabels&) = delete;
    MasterLabels& operator=(const MasterLabels&) = delete;
    ~MasterLabels();

    /// A copy of the master's value set: the cached one, else the record's (which is not
    /// cached by this). Nothing, after the warning "Design ID not found", without a master.
    /// Throws ParseError when the record's content is no JSON.
    std::optional<base::Json> masterGet(std::string_view master);

    /// The value set as the record holds it, never the cached one (which may carry counters the
    /// record does not have yet). Nothing without a master; ParseError for content that is no
    /// JSON.
    std::optional<base::Json> stored(std::string_view master);

    /// Replaces the master's value set whole (record, then cached set), whatever version it
    /// held: the store of the operator's form, a reset, provisioned values. With `publish` the
    /// set is pushed on the master's channel once the lock is released. Throws KeyError
    /// without a master and the store's error when the record cannot be written; nothing is
    /// cached or pushed then. Returns the value set it replaced, taken under the same lock, so
    /// that what that set held (a pre-produced file) can be discarded with it.
    std::optional<base::Json> masterReplace(std::string_view master, const base::Json& values,
                                            bool publish = false);

    /// Writes a value set that was worked out from the current one (counters of the
    /// production): record and cached set, as `masterReplace` does, but only while the master's
    /// "$version" is still that of `values`. False, with nothing written, when a store came in
    /// between. Throws as `masterReplace`.
    bool masterSet(std::string_view master, const base::Json& values, bool publish = false);

    /// Puts the pre-produced range of `values` ("$pdf", "$pdfStart", "$pdfEnd"; a key that
    /// `values` lacks is removed) into the cached set, without writing the record, while the
    /// master's "$version" is still that of `values`; false otherwise. Nothing else of `values`
    /// is taken: the label number a production worked with is not the line's. Throws KeyError
    /// without a master.
    bool cacheRangeIfCurrent(std::string_view master, const base::Json& values);

    /// Changes the current value set in place under the master's lock: `change` gets the cached
    /// set (the record's when none is cached) and may change it; the result is the new cached
    /// set, also written to the record with `write`. Returns a copy of the result. `change` runs
    /// under the lock: it must not take this object's operations or draw labels. Throws as
    /// `masterReplace`; a failed write leaves the cached set as it was.
    base::Json update(std::string_view master, const std::function<void(base::Json&)>& change,
                      bool write = false);

    /// Publishes `values` on the master's channel: {"update": ...} when it has "id", otherwise
    /// {"reset": ...}, with every member whose key does not begin with "$", in order.
    void masterPublish(std::string_view master, const base::Json& values);

    /// Registers the change callback of a master, replacing an earlier one; an empty one
    /// removes the entry. `owner` tags the registration for `masterRemoveNotify`.
    void masterSetNotify(std::string_view master, MasterCallback callback,
                         const void* owner = nullptr);
    /// Removes the master's callback only while it is the one registered by `owner`, so that
    /// one device's end leaves a later registration of another alone.
    void masterRemoveNotify(std::string_view master, const void* owner);
    /// The registered callback of a master, or an empty one.
    MasterCallback notifyHandler(std::string_view master);

    /// The "$version" of a value set, or "" when it has none.
    static std::string versionOf(const base::Json& values);

private:
    struct Entry {
        std::mutex mutex;
        std::optional<base::Json> cached;
        MasterCallback callback;
        const void* callbackOwner = nullptr;
    };

    Entry& entry(std::string_view master);
    /// The master's current set (cached, else the record's); nothing without a master record.
    std::optional<base::Json> currentLocked(Entry& e, std::string_view master);
    void writeRecord(std::string_view master, const base::Json& values);

    store::Database& db_;
    push::PubSub& pubSub_;
    std::mutex tableMutex_;
    std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
};

} // namespace dravo::production
