/*
 * Keeps a running total of what visitors' designs and jobs and the help pages take in the store,
 * and a count of upload slots still waiting for a file. Growth passes through a reservation:
 * `reserve` adds it to `reserved_`, and `Charge` then either moves it to `stored_` on commit or
 * gives it back. Slots go the same way, from `pendingSlots_` in `openSlot` to `openSlots_` in
 * `slotMade`, and leave in `slotClosed`. `recount` replaces the running figures with those read
 * from the database, adding what was committed during the read. `sweep` deletes expired slots and
 * then recounts, on a timer that `arm` sets anew after each pass.
 */
#include "designs/visitor_space.h"

#include "base/busy.h"
#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "designs/identity.h"
#include "net/event_loop.h"
#include "records/design.h"
#include "store/blob_store.h"
#include "store/database.h"

#include <algorithm>

namespace dravo::designs {

namespace {

base::Logger& log()
{
    return base::logger("design");
}

/// The SQL test that `column` has the form of a temporary identity (`isTmpIdentity`): "T" and
/// the 36 characters of a UUID. The index on the column finds the values beginning "T".
std::string tmpOwner(std::string_view column)
{
    // The column name is pasted into the SQL text, not bound, so callers pass fixed names such as
    // "d.owner", "j.owner" or "m.user".
    const std::string c(column);
    return c + " glob 'T*' and length(" + c + ") = 37";
}

/// How many slots one write block of the periodic pass removes: the other writes wait for
/// no more than that.
constexpr int kSlotsABlock = 500;

std::uint64_t nonNegative(const base::Config& config, const char* path, std::int64_t fallback)
{
    const std::int64_t value = config.integer(path, fallback);
    // Checked before the cast: as an unsigned number, -1 would become a huge bound instead of an
    // error.
    if (value < 0)
        throw base::ValueError(std::string(path) + " must not be negative, not " +
                               std::to_string(value));
    return static_cast<std::uint64_t>(value);
}

} // namespace

VisitorLimits VisitorLimits::fromConfig(const base::Config& config)
{
    // The defaults of the struct serve as the fallbacks, so they stand in one place only.
    VisitorLimits limits;
    limits.budgetBytes = nonNegative(config, "web.maxVisitorBytes", limits.budgetBytes);
    limits.maxOpenUploads = nonNegative(config, "web.maxVisitorUploads", limits.maxOpenUploads);
    limits.maxUploadsPerAddress =
        nonNegative(config, "web.maxVisitorUploadsPerAddress", limits.maxUploadsPerAddress);
    const std::uint64_t lifetime =
        nonNegative(config, "web.uploadSlotLifetime", limits.slotLifetime.count());
    // Zero means "no bound" for the three limits above, but not here: a lifetime of 0 is refused.
    if (lifetime < 1)
        throw base::ValueError("web.uploadSlotLifetime must be at least a second");
    limits.slotLifetime = std::chrono::seconds(lifetime);
    return limits;
}

std::chrono::seconds VisitorLimits::sweepInterval() const
{
    // Whole seconds, so the division rounds down: 3600 s gives 900 and is cut to 300, 60 s gives
    // 15, and 2 s gives 0 and is raised to 1.
    return std::clamp(slotLifetime / 4, std::chrono::seconds(1), std::chrono::seconds(300));
}

// The source is left without a space, so its destructor gives nothing back and the growth has
// exactly one owner.
VisitorSpace::Charge::Charge(Charge&& other) noexcept
    : space_(std::exchange(other.space_, nullptr)), bytes_(std::exchange(other.bytes_, 0))
{
}

VisitorSpace::Charge& VisitorSpace::Charge::operator=(Charge&& other) noexcept
{
    // Without this test a move onto itself would give up the reservation it is meant to hold.
    if (this != &other) {
        // Growth the target still held is given back before it takes over the other charge;
        // otherwise it would stay in `reserved_` for good.
        giveUp();
        space_ = std::exchange(other.space_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

VisitorSpace::Charge::~Charge()
{
    giveUp();
}

void VisitorSpace::Charge::keep()
{
    if (!space_)
        return;
    // Clearing `space_` first makes a second `keep` and the later destructor do nothing. From here
    // on the callback alone settles the reservation.
    VisitorSpace* space = std::exchange(space_, nullptr);
    const std::int64_t bytes = bytes_;
    // The callback captures the space and the number, not `this`, because the charge may be
    // destroyed before the block commits.
    space->db_.whenCommitted([space, bytes](bool committed) {
        if (committed)
            space->kept(bytes);
        else
            space->givenUp(bytes);
    });
}

void VisitorSpace::Charge::giveUp()
{
    // A null `space_` marks a charge that is empty, moved from or already kept; there is nothing
    // to give back then.
    if (space_)
        std::exchange(space_, nullptr)->givenUp(bytes_);
}

// Growth moves from `reserved_` to `stored_` under one lock, so `used` does not change at that
// moment. A negative change was never reserved and only lowers `stored_`: with 1000 stored,
// keeping -300 leaves 700.
void VisitorSpace::kept(std::int64_t bytes)
{
    std::lock_guard lock(mutex_);
    if (bytes > 0)
        reserved_ -= bytes;
    stored_ += bytes;
    // A pass is reading a state that lacks this change, and will overwrite `stored_`; the change
    // is noted here so that `recount` can add it again.
    if (counting_)
        keptSince_ += bytes;
}

void VisitorSpace::givenUp(std::int64_t bytes)
{
    // Freed space was never put into `reserved_`, so dropping such a charge has nothing to undo.
    if (bytes <= 0)
        return;
    std::lock_guard lock(mutex_);
    reserved_ -= bytes;
}

VisitorSpace::VisitorSpace(store::Database& db, VisitorLimits limits) : db_(db), limits_(limits)
{
    // What earlier runs left in the store counts against the budget from the first request on.
    recount();
}

VisitorSpace::~VisitorSpace()
{
    // `arm` sets `timer_` under the same mutex, possibly from another thread.
    std::lock_guard lock(mutex_);
    if (timer_)
        timer_->cancel();
}

VisitorSpace::Charge VisitorSpace::charge(std::string_view owner, std::int64_t bytes)
{
    // The empty charge returned here has no space, so callers may call `keep` on it or drop it
    // without effect.
    if (!isTmpIdentity(owner) || bytes == 0)
        return {};
    return reserve(bytes, kVisitorSpaceText);
}

VisitorSpace::Charge VisitorSpace::chargePages(std::int64_t bytes, bool signedIn)
{
    if (bytes == 0)
        return {};
    if (signedIn && bytes > 0) {
        // Counted, never refused: the growth is reserved as anybody's is.
        std::lock_guard lock(mutex_);
        // Skips the budget test but still raises the sum, so such a write can push it past the
        // budget, and later growth that goes through `reserve` is then refused. Negative bytes
        // take the ordinary way below, where they are not tested either.
        reserved_ += bytes;
        return Charge(this, bytes);
    }
    return reserve(bytes, kWikiSpaceText);
}

VisitorSpace::Charge VisitorSpace::chargeJobs(std::int64_t bytes, bool refusable)
{
    if (bytes == 0)
        return {};
    if (!refusable && bytes > 0) {
        // A job once accepted is followed: its status, notes and report are counted, never
        // refused.
        std::lock_guard lock(mutex_);
        reserved_ += bytes;
        // The lock is still held here. The charge is built directly in the caller's place, so no
        // temporary's destructor runs that would try to take `mutex_` a second time.
        return Charge(this, bytes);
    }
    return reserve(bytes, kVisitorJobsText);
}

VisitorSpace::Charge VisitorSpace::reserve(std::int64_t bytes, std::string_view refusal)
{
    // Only growth is tested and reserved. A shrinking passes even when the budget is full, and
    // takes effect in `kept`.
    if (bytes > 0) {
        std::lock_guard lock(mutex_);
        // Reservations of other requests count as if already stored. With a budget of 1000, 700
        // stored and 200 reserved, 100 more bytes give exactly 1000 and pass, while 101 are
        // refused. The floor of 0 keeps a negative `stored_` from widening the budget.
        const std::int64_t after = std::max<std::int64_t>(0, stored_) + reserved_ + bytes;
        if (limits_.budgetBytes != 0 && static_cast<std::uint64_t>(after) > limits_.budgetBytes) {
            // Once, not for every refusal: a client that asks again and again floods no log.
            if (!budgetFullTold_)
                log().warning("Visitors' designs have reached web.maxVisitorBytes ({} bytes); "
                              "further stores of visitors are refused",
                              limits_.budgetBytes);
            budgetFullTold_ = true;
            throw web::OutOfRoom(std::string(refusal));
        }
        // Growth accepted here lets the warning be written again the next time the budget is
        // reached.
        budgetFullTold_ = false;
        reserved_ += bytes;
    }
    return Charge(this, bytes);
}

std::int64_t VisitorSpace::blobBytes(const store::BlobInfo& blob)
{
    // The file's name and type come with the upload: the store keeps each twice (the row and
    // its index). The pass over the store counts a blob the same way.
    return blob.size.value_or(0) +
           static_cast<std::int64_t>(2 * blob.filename.value_or("").size() +
                                     2 * blob.mime_type.value_or("").size());
}

std::int64_t VisitorSpace::recordBytes(const records::Design& design)
{
    // The name and the description are the visitor's text as well, taken from the description
    // or from an upload's form, and so are the id (a request may name it), the folder it lies
    // in and a package's extension. The store keeps each indexed text twice (the row and its
    // index), the key three times (it is unique as well). The pass over the store counts a
    // design the same way.
    const auto size = [](const std::optional<std::string>& text) {
        return static_cast<std::int64_t>(text.value_or("").size());
    };
    // These factors must match the sum over "Design" in `recount`; if they differ, the total jumps
    // at each pass. The sizes are bytes, not characters. A design whose key and id both have 36
    // bytes counts 5 * 36 = 180 for them.
    return kRecordBytes + size(design.code) + size(design.preview) + 2 * size(design.name) +
           size(design.description) + 3 * size(design.key_name) + 2 * size(design.id) +
           2 * size(design.parentDesign) + 2 * size(design.extension);
}

std::int64_t VisitorSpace::bytesOf(store::Database& db, const records::Design& design)
{
    std::int64_t bytes = recordBytes(design);
    // A key that names no blob adds nothing, just as the left join in `recount` adds 0 for it.
    if (design.blobKey && !design.blobKey->empty())
        if (const std::optional<store::BlobInfo> blob = store::BlobStore(db).info(*design.blobKey))
            bytes += blobBytes(*blob);
    return bytes;
}

std::uint64_t VisitorSpace::used() const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, stored_) + reserved_);
}

void VisitorSpace::openSlot(std::string_view user, std::string_view group)
{
    if (!isTmpIdentity(user))
        return;
    std::lock_guard lock(mutex_);
    // Slots not yet stored count too, so that requests arriving together cannot all pass the
    // bound. At a bound of 10000, a count of 9999 admits one more and 10000 refuses.
    const std::size_t open = openSlots_ + pendingSlots_;
    if (limits_.maxOpenUploads != 0 && open >= limits_.maxOpenUploads) {
        if (!slotsFullTold_)
            log().warning("Upload slots for visitors are refused: {} wait for their files "
                          "(web.maxVisitorUploads)",
                          open);
        slotsFullTold_ = true;
        throw base::BusyError(std::string(kVisitorUploadsText), std::chrono::seconds(60));
    }
    slotsFullTold_ = false;
    // Without a group only the bound on all visitors applies, and the slot is left out of the
    // count by address.
    if (!group.empty() && limits_.maxUploadsPerAddress != 0) {
        const auto found = groupSlots_.find(std::string(group));
        if (found != groupSlots_.end() && found->second >= limits_.maxUploadsPerAddress) {
            if (!addressFullTold_)
                log().warning("Upload slots for visitors at {} are refused: {} wait for their "
                              "files (web.maxVisitorUploadsPerAddress)",
                              group, found->second);
            addressFullTold_ = true;
            throw base::BusyError(std::string(kAddressUploadsText), std::chrono::seconds(60));
        }
    }
    // Reached only after both tests have passed, so a refusal leaves the counts unchanged. The map
    // comes first because inserting may throw, and `pendingSlots_` is then still untouched.
    if (!group.empty())
        ++groupSlots_[std::string(group)];
    ++pendingSlots_;
}

void VisitorSpace::slotMade(std::string_view user, std::string_view group, std::string_view key)
{
    if (!isTmpIdentity(user))
        return;
    // Group and key are copied, since the views may no longer be valid when the commit is
    // reported. The slot stays in `pendingSlots_` until then, and a rollback takes it out of both
    // counts.
    db_.whenCommitted([this, group = std::string(group), key = std::string(key)](bool made) {
        std::lock_guard lock(mutex_);
        --pendingSlots_;
        if (!made) {
            groupSlotGoneLocked(group);
            return;
        }
        ++openSlots_;
        if (counting_)
            ++slotsSince_;
        // The entry exists to find the group again when the slot closes, so a slot without a group
        // needs none.
        if (!group.empty())
            slots_[key] = Slot{group, base::DateTime::now()};
    });
}

void VisitorSpace::slotNotMade(std::string_view user, std::string_view group)
{
    if (!isTmpIdentity(user))
        return;
    std::lock_guard lock(mutex_);
    --pendingSlots_;
    groupSlotGoneLocked(std::string(group));
}

void VisitorSpace::slotClosed(std::string_view user, std::string_view key)
{
    if (!isTmpIdentity(user))
        return;
    // Waits for the commit: after a rollback the slot is still in the store and must go on
    // counting.
    db_.whenCommitted([this, key = std::string(key)](bool closed) {
        if (!closed)
            return;
        std::lock_guard lock(mutex_);
        // The count is unsigned, and one below 0 would wrap to a huge number that refuses every
        // visitor. `slotsSince_` is signed and may go negative, when more slots close than open
        // during a pass.
        if (openSlots_ > 0)
            --openSlots_;
        if (counting_)
            --slotsSince_;
        // A slot made before this process started, or closed without its key, is not in the map;
        // then only the total goes down.
        if (const auto found = slots_.find(key); found != slots_.end()) {
            groupSlotGoneLocked(found->second.group);
            slots_.erase(found);
        }
    });
}

// The caller holds `mutex_`. An entry is erased when it reaches 0, so the map holds only addresses
// with open slots and the decrement cannot start from 0.
void VisitorSpace::groupSlotGoneLocked(const std::string& group)
{
    if (group.empty())
        return;
    const auto found = groupSlots_.find(group);
    if (found == groupSlots_.end())
        return;
    if (--found->second == 0)
        groupSlots_.erase(found);
    addressFullTold_ = false;
}

std::size_t VisitorSpace::openSlots() const
{
    std::lock_guard lock(mutex_);
    return openSlots_ + pendingSlots_;
}

std::size_t VisitorSpace::openSlots(std::string_view group) const
{
    std::lock_guard lock(mutex_);
    const auto found = groupSlots_.find(std::string(group));
    return found == groupSlots_.end() ? 0 : found->second;
}

void VisitorSpace::recount()
{
    // `counting_`, `keptSince_` and `slotsSince_` serve a single pass; a second one at the same
    // time would reset them under the first.
    std::lock_guard pass(recountMutex_);
    std::int64_t bytes = 0;
    std::int64_t slots = 0;
    {
        // What is kept from the moment the read's state is fixed on is not in what it reads.
        store::DbAccess access(db_, store::Access::read, [this] {
            std::lock_guard lock(mutex_);
            counting_ = true;
            keptSince_ = 0;
            slotsSince_ = 0;
        });
        // The casts to blob make `length` count bytes as `recordBytes` does; for text it would
        // count characters, and "é" would be 1 instead of 2. The left join keeps designs without a
        // blob in the sum.
        store::Statement sum(access,
                             std::string("select coalesce(sum(" + std::to_string(kRecordBytes) +
                                         " + coalesce(length(cast(d.code as blob)), 0) + "
                                         "coalesce(length(cast(d.preview as blob)), 0) + "
                                         "2 * coalesce(length(cast(d.name as blob)), 0) + "
                                         "coalesce(length(cast(d.description as blob)), 0) + "
                                         "3 * coalesce(length(cast(d.key_name as blob)), 0) + "
                                         "2 * coalesce(length(cast(d.id as blob)), 0) + "
                                         "2 * coalesce(length(cast(d.parentDesign as blob)), 0) + "
                                         "2 * coalesce(length(cast(d.extension as blob)), 0) + "
                                         "coalesce(b.size, 0) + "
                                         "2 * coalesce(length(cast(b.filename as blob)), 0) + "
                                         "2 * coalesce(length(cast(b.mime_type as blob)), 0)), 0) "
                                         "from Design d left join BlobModel b on "
                                         "b.key_name = d.blobKey where ") +
                                 tmpOwner("d.owner"));
        if (sum.step())
            bytes = sum.column(0).integer();
        // Looked up first, because preparing a statement on a table that does not exist fails and
        // would end the whole pass.
        store::Statement wiki(access, "select 1 from sqlite_schema where type = 'table' and "
                                      "name = 'Wiki'");
        if (wiki.step()) {
            // As `wiki::pageBytes` counts a page: its name as often as the store keeps it.
            store::Statement pages(access, "select coalesce(sum(" + std::to_string(kRecordBytes) +
                                               " + coalesce(length(cast(content as blob)), 0)"
                                               " + 3 * coalesce(length(cast(key_name as blob)), 0)"
                                               " + 2 * coalesce(length(cast(id as blob)), 0)), 0) "
                                               "from Wiki");
            if (pages.step())
                bytes += pages.column(0).integer();
        }
        store::Statement jobs(access, "select 1 from sqlite_schema where type = 'table' and "
                                      "name = 'JobQueue'");
        if (jobs.step()) {
            // As `jobs::jobBytes` counts a job: the texts of indexed columns twice, its key
            // three times, and each blob it names.
            const auto text = [](std::string_view column, int times) {
                return " + " + std::to_string(times) + " * coalesce(length(cast(j." +
                       std::string(column) + " as blob)), 0)";
            };
            const auto blob = [](std::string_view b) {
                const std::string t(b);
                return " + coalesce(" + t + ".size, 0) + 2 * coalesce(length(cast(" + t +
                       ".filename as blob)), 0) + 2 * coalesce(length(cast(" + t +
                       ".mime_type as blob)), 0)";
            };
            // The blob table is joined once for each of the three columns that may name a blob; a
            // column that names none adds 0.
            store::Statement held(
                access, "select coalesce(sum(" + std::to_string(kRecordBytes) +
                            text("key_name", 3) + text("id", 2) + text("href", 2) +
                            text("description", 1) + text("status", 2) + text("owner", 2) +
                            text("source", 2) + text("format", 1) + text("storage", 2) +
                            text("target", 2) + text("jobParms", 1) + text("preview", 1) +
                            text("meta", 2) + blob("s") + blob("p") + blob("m") +
                            "), 0) from JobQueue j "
                            "left join BlobModel s on s.key_name = j.source "
                            "left join BlobModel p on p.key_name = j.storage "
                            "left join BlobModel m on m.key_name = j.meta where " +
                            tmpOwner("j.owner"));
            if (held.step())
                bytes += held.column(0).integer();
        }
        // An open slot is a "BlobModel" row with a success path and no "BLOB" row under its key.
        // `sweep` uses the same test and adds the age.
        store::Statement open(
            access, "select count(*) from BlobModel m where " + tmpOwner("m.user") +
                        " and coalesce(m.success_path, '') != '' and not exists (select 1 from "
                        "BLOB where ID = m.key_name)");
        if (open.step())
            slots = open.column(0).integer();
    }
    // Taken after the database access has ended, since this mutex is not held while the database
    // is used. `counting_` is still set, so changes committed in between are in the counters.
    std::lock_guard lock(mutex_);
    // If 5000 bytes were read and 200 were kept meanwhile, the result is 5200. `reserved_` is left
    // alone, as open charges still settle it themselves. A read that throws leaves the former
    // figures in place.
    stored_ = bytes + keptSince_;
    openSlots_ = static_cast<std::size_t>(std::max<std::int64_t>(0, slots + slotsSince_));
    counting_ = false;
}

std::size_t VisitorSpace::sweep(base::DateTime now)
{
    const base::DateTime before(now.timePoint() - limits_.slotLifetime);
    std::size_t removed = 0;
    for (;;) {
        // Each round opens its own access, so other writers get a turn between blocks. 1200
        // expired slots go in rounds of 500, 500 and 200, and the short round ends the loop.
        store::DbAccess access(db_);
        store::Statement gone(
            access, "delete from BlobModel where rowid in (select m.rowid from BlobModel m where "
                    "coalesce(m.success_path, '') != '' and m.creation < ? and not exists "
                    "(select 1 from BLOB where ID = m.key_name) limit " +
                        std::to_string(kSlotsABlock) + ") returning key_name, user");
        gone.bind(1, store::Value(before));
        std::int64_t count = 0;
        while (gone.step()) {
            ++count;
            // The statement returns the key first and the user second, while `slotClosed` takes
            // the user first. It ignores slots of signed-in users, though `removed` counts them.
            slotClosed(gone.columnBytes(1), gone.columnBytes(0));
        }
        removed += static_cast<std::size_t>(count);
        if (count < kSlotsABlock)
            break;
    }
    if (removed > 0)
        log().info("Removed {} upload slots that nobody filled", removed);
    {
        // A slot that went another way than those told here is forgotten at the same age.
        std::lock_guard lock(mutex_);
        // Only the counts by address are corrected here; `openSlots_` is read afresh by the
        // `recount` below.
        std::erase_if(slots_, [&](const auto& slot) {
            if (!(slot.second.made < before))
                return false;
            groupSlotGoneLocked(slot.second.group);
            return true;
        });
    }
    recount();
    return removed;
}

void VisitorSpace::startSweeps(net::EventLoop& loop, web::Executor executor)
{
    std::lock_guard lock(mutex_);
    loop_ = &loop;
    executor_ = std::move(executor);
    // `arm` writes `timer_` and expects `mutex_` to be held. The first pass runs one interval from
    // now, not at once.
    arm();
}

void VisitorSpace::arm()
{
    timer_ = loop_->callLater(limits_.sweepInterval(), [this] {
        try {
            executor_([this] {
                try {
                    // Failures are caught inside the task so that the timer is still set again
                    // below.
                    sweep();
                } catch (const std::exception&) {
                    // The database may be out of reach for a moment; the next pass tries again.
                    log().exception("The periodic pass over visitors' uploads failed");
                }
                // Locked only after `sweep` has returned, because `sweep` takes this mutex itself.
                // Setting the timer here also means that the interval runs from the end of one
                // pass, so a slow pass is not overtaken by the next.
                std::lock_guard lock(mutex_);
                arm();
            });
        } catch (const std::exception& e) {
            // The executor has stopped: the server is going.
            log().debug("No further pass over visitors' uploads: {}", e.what());
        }
    });
}

} // namespace dravo::designs
