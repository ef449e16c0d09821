/*
 * Reads and changes the value sets of masters, which are held twice: as the code of a store record
 * and, after a change, as a cached set in an entry per master. A read or change of the current set
 * looks up the entry, locks it and works on the copy that `currentLocked` hands out. A change that
 * is stored goes to the record first and to the cached set second, so a failed write leaves the
 * old set in force. Publishing waits until the entry lock is given back, and change callbacks are
 * only kept here for others to run.
 */
#include "production/master_labels.h"

#include "base/error.h"
#include "base/log.h"
#include "push/pub_sub.h"
#include "records/design.h"
#include "store/model.h"

namespace dravo::production {

namespace {

base::Logger& log()
{
    return base::logger("vform");
}

/// The master record of `master`, or nothing when there is none of kind "Master".
std::optional<records::Design> masterRecord(store::Database& db, std::string_view master)
{
    auto record = store::getByKeyName<records::Design>(db, master);
    if (!record || !record->is(records::design_status::Master))
        return std::nullopt;
    return record;
}

} // namespace

MasterLabels::MasterLabels(store::Database& db, push::PubSub& pubSub) : db_(db), pubSub_(pubSub) {}

MasterLabels::~MasterLabels() = default;

// Finds or makes the entry of a master; an id without a record gets one too. The table lock covers
// only the lookup: nothing erases an entry, so the reference stays valid after that lock is
// released and while the table grows.
MasterLabels::Entry& MasterLabels::entry(std::string_view master)
{
    std::lock_guard lock(tableMutex_);
    auto it = entries_.find(std::string(master));
    if (it == entries_.end())
        it = entries_.emplace(std::string(master), std::make_unique<Entry>()).first;
    return *it->second;
}

// The caller holds `e.mutex`. A set read from the record is not put into the cache, so until a
// change fills it, each call reads and parses the record again.
std::optional<base::Json> MasterLabels::currentLocked(Entry& e, std::string_view master)
{
    if (e.cached)
        return e.cached;
    auto record = masterRecord(db_, master);
    if (!record)
        return std::nullopt;
    return base::parseJson(record->code.value_or(""), {.dialect = true});
}

void MasterLabels::writeRecord(std::string_view master, const base::Json& values)
{
    // The record is read afresh so that only its code changes and its other fields go back as they
    // were stored.
    auto record = masterRecord(db_, master);
    if (!record)
        throw base::KeyError("no master " + std::string(master));
    record->code = base::toJson(values);
    store::put(db_, *record);
}

std::optional<base::Json> MasterLabels::masterGet(std::string_view master)
{
    Entry& e = entry(master);
    std::lock_guard lock(e.mutex);
    auto values = currentLocked(e, master);
    if (!values)
        log().warning("Design {} not found", master);
    return values;
}

std::optional<base::Json> MasterLabels::stored(std::string_view master)
{
    auto record = masterRecord(db_, master);
    if (!record)
        return std::nullopt;
    return base::parseJson(record->code.value_or(""), {.dialect = true});
}

std::optional<base::Json> MasterLabels::masterReplace(std::string_view master,
                                                      const base::Json& values, bool publish)
{
    std::optional<base::Json> replaced;
    {
        Entry& e = entry(master);
        std::lock_guard lock(e.mutex);
        try {
            replaced = currentLocked(e, master);
        } catch (const base::ParseError&) {
            // A record that is no JSON is replaced all the same; it named no range.
        }
        writeRecord(master, values);
        e.cached = values;
    }
    if (publish)
        masterPublish(master, values);
    return replaced;
}

bool MasterLabels::masterSet(std::string_view master, const base::Json& values, bool publish)
{
    {
        Entry& e = entry(master);
        std::lock_guard lock(e.mutex);
        auto current = currentLocked(e, master);
        if (!current)
            throw base::KeyError("no master " + std::string(master));
        // A set read under version "a" is refused once a store has made it "b". Two sets without a
        // text version both count as "" and match, so the write goes through.
        if (versionOf(*current) != versionOf(values))
            return false;
        writeRecord(master, values);
        e.cached = values;
    }
    if (publish)
        masterPublish(master, values);
    return true;
}

bool MasterLabels::cacheRangeIfCurrent(std::string_view master, const base::Json& values)
{
    Entry& e = entry(master);
    std::lock_guard lock(e.mutex);
    auto current = currentLocked(e, master);
    if (!current)
        throw base::KeyError("no master " + std::string(master));
    if (versionOf(*current) != versionOf(values))
        return false;
    for (const char* key : {"$pdf", "$pdfStart", "$pdfEnd"}) {
        if (const base::Json* value = values.find(key))
            (*current)[key] = *value;
        else
            current->members().erase(key);
    }
    // `current` may have come from the record, so this can also fill an empty cache, with the
    // whole set and not just the range.
    e.cached = std::move(*current);
    return true;
}

base::Json MasterLabels::update(std::string_view master,
                                const std::function<void(base::Json&)>& change, bool write)
{
    Entry& e = entry(master);
    std::lock_guard lock(e.mutex);
    auto current = currentLocked(e, master);
    if (!current)
        throw base::KeyError("no master " + std::string(master));
    // `current` is a copy: when `change` or the write throws, the cached set is still the old one.
    change(*current);
    if (write)
        writeRecord(master, *current);
    e.cached = *current;
    return *current;
}

void MasterLabels::masterPublish(std::string_view master, const base::Json& values)
{
    base::Json pubVal = base::Json::object();
    for (const auto& [key, value] : values.members())
        if (!key.starts_with('$'))
            pubVal.members().set(key, value);
    base::Json msg = base::Json::object();
    msg.members().set(values.contains("id") ? "update" : "reset", std::move(pubVal));
    pubSub_.publish(std::string(master), msg);
}

void MasterLabels::masterSetNotify(std::string_view master, MasterCallback callback,
                                   const void* owner)
{
    Entry& e = entry(master);
    std::lock_guard lock(e.mutex);
    e.callback = std::move(callback);
    // An empty callback clears the owner too, so a later removal by the old owner finds nothing of
    // its own.
    e.callbackOwner = e.callback ? owner : nullptr;
}

void MasterLabels::masterRemoveNotify(std::string_view master, const void* owner)
{
    Entry& e = entry(master);
    std::lock_guard lock(e.mutex);
    if (e.callbackOwner != owner)
        return;
    e.callback = nullptr;
    e.callbackOwner = nullptr;
}

MasterCallback MasterLabels::notifyHandler(std::string_view master)
{
    Entry& e = entry(master);
    std::lock_guard lock(e.mutex);
    // A copy, which the caller can run without the lock; it may therefore still run after its
    // removal.
    return e.callback;
}

std::string MasterLabels::versionOf(const base::Json& values)
{
    const base::Json* version = values.find("$version");
    return version && version->isText() ? version->text() : std::string();
}

} // namespace dravo::production
