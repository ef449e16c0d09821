#pragma once

#include "base/clock.h"
#include "web/application.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dravo::base {
class Config;
}
namespace dravo::net {
class EventLoop;
class TimerHandle;
} // namespace dravo::net
namespace dravo::records {
struct Design;
}
namespace dravo::store {
class Database;
struct BlobInfo;
} // namespace dravo::store

namespace dravo::designs {

/// What a visitor refused for the visitors' budget learns (translated).
inline constexpr std::string_view kVisitorSpaceText =
    "Visitors' designs fill the space the server keeps for them; nothing was stored. Sign in "
    "to store more.";
/// What a visitor refused an upload slot learns (translated).
inline constexpr std::string_view kVisitorUploadsText =
    "Too many uploads of visitors are waiting for their files. Try again in a moment, or sign "
    "in.";

/// What a visitor refused an upload slot for the slots of his own address learns (translated).
inline constexpr std::string_view kAddressUploadsText =
    "Too many uploads from your address are waiting for their files. Try again in a moment, or "
    "sign in.";
/// What a visitor refused a job for the visitors' budget learns (translated).
inline constexpr std::string_view kVisitorJobsText =
    "Visitors' designs and jobs fill the space the server keeps for them; nothing was stored. "
    "Sign in to store more.";
/// What somebody who is not signed in refused a write to the help pages learns (translated).
inline constexpr std::string_view kWikiSpaceText =
    "The help pages and visitors' designs fill the space the server keeps for them; nothing "
    "was stored. Sign in to store more.";

/// What a design's record costs the store beside its content: the row and its indexes (a row of
/// a few short texts takes some 500 bytes with its indexes), so that many tiny designs count
/// for what they take of the disk.
inline constexpr std::int64_t kRecordBytes = 512;

/// The bounds on what visitors (temporary identities) leave in the store, from the section
/// `web` of the configuration.
struct VisitorLimits {
    /// `web.maxVisitorBytes`: what the designs and jobs of all temporary identities and the
    /// help pages may hold together, their descriptions and the files they name; 0 for no
    /// bound.
    std::uint64_t budgetBytes = std::uint64_t(1) << 30;
    /// `web.maxVisitorUploads`: the upload slots of temporary identities that may wait for
    /// their files at once; 0 for no bound.
    std::size_t maxOpenUploads = 10000;
    /// `web.maxVisitorUploadsPerAddress`: the open slots of the visitors of one client address
    /// (`web::addressGroup`) at most, so that one client cannot take every visitor's slots; 0
    /// for no bound.
    std::size_t maxUploadsPerAddress = 1000;
    /// `web.uploadSlotLifetime`: how long an upload slot that nobody filled is kept, anybody's.
    std::chrono::seconds slotLifetime{3600};

    /// Throws ValueError for a negative number, and a lifetime under a second.
    static VisitorLimits fromConfig(const base::Config& config);
    /// How often the periodic pass runs: a quarter of the slot lifetime, from 1 s to 5 min.
    std::chrono::seconds sweepInterval() const;
};

/// The space that visitors' designs and jobs and the help pages take in the store, and the
/// upload slots that wait for a visitor's file. Visitors' designs and jobs are never removed
/// here: they may still pass to a user at sign-in, and then leave the sum.
///
/// The sum counts each design owned by a temporary identity with `kRecordBytes`, the bytes of
/// its description (`code`), preview picture, name (twice: it is indexed), description text,
/// id (five times: key and id, in the row and three indexes), folder and extension (twice each),
/// and the blob it names (`blobKey`: its recorded size, file name and type); and each
/// help page with `kRecordBytes`, its content and its name (as `wiki::pageBytes` counts it),
/// since anybody may write them; and each job owned by a temporary identity (table "JobQueue",
/// as `jobs::jobBytes` counts it) with `kRecordBytes`, its texts (its id five times, the texts
/// of indexed columns twice), its preview, and the data, PDF (or report) and metadata blobs it
/// names (`blobBytes` each). It is read from the store when this object is made and again by
/// each periodic pass (which so also takes in what the clean-up, a restore or a hand in the
/// database changed); between them the stores keep it with each change they make (`Charge`). A pass
/// is exact: what was kept while it read is added to what it read (see `Charge::keep`). Signed-in
/// users' designs and jobs are not counted.
///
/// The open slots of visitors are counted in all and by client address; the count by address
/// lives in memory only (slots made since the start, known by their key).
///
/// One per server (per process), shared by every thread: every member may be called from any
/// thread. A `Charge` belongs to the one request that made it. Locks, in this order: the
/// pass's own (one pass at a time), the database's locks, then one mutex that guards the sums,
/// the slots and the timer (it may be taken inside a database block, and is never held while
/// the database is used).
class VisitorSpace {
public:
    /// Reads the sums from `db`, which must outlive this object.
    VisitorSpace(store::Database& db, VisitorLimits limits);
    ~VisitorSpace();
    VisitorSpace(const VisitorSpace&) = delete;
    VisitorSpace& operator=(const VisitorSpace&) = delete;

    const VisitorLimits& limits() const { return limits_; }

    /// A change of the visitors' sum, reserved until it is kept or given up. Growth is added
    /// when the charge is made, so that two stores at once cannot both pass the budget; a
    /// shrinking is applied when it is kept. One that goes without `keep` gives its growth back.
    class Charge {
    public:
        Charge() = default;
        Charge(Charge&& other) noexcept;
        Charge& operator=(Charge&& other) noexcept;
        ~Charge();
        /// The change stands: the store keeps what was charged. Called inside the write block
        /// that stores it, the change counts once that block's commit went through (and is
        /// given up when it was rolled back), in order with the periodic pass's read; outside
        /// a write block it counts at once.
        void keep();
        std::int64_t bytes() const { return bytes_; }

    private:
        friend class VisitorSpace;
        Charge(VisitorSpace* space, std::int64_t bytes) : space_(space), bytes_(bytes) {}
        void giveUp();
        VisitorSpace* space_ = nullptr;
        std::int64_t bytes_ = 0;
    };

    /// Charges `bytes` (negative for space freed) to the visitors' sum when `owner` is a
    /// temporary identity; an empty charge for anybody else. Growth past the budget throws
    /// `web::OutOfRoom` with `kVisitorSpaceText`, and changes nothing.
    Charge charge(std::string_view owner, std::int64_t bytes);
    /// Charges `bytes` (negative for space freed) of the help pages, which anybody may write,
    /// to the same sum. Growth past the budget throws `web::OutOfRoom` with `kWikiSpaceText`,
    /// changing nothing, unless `signedIn`: a signed-in user's write is counted, never refused.
    Charge chargePages(std::int64_t bytes, bool signedIn);
    /// Charges `bytes` (negative for space freed) of a job of a temporary identity, which the
    /// caller has told apart, to the same sum. When `refusable` (a visitor stores a new job, or
    /// a produced job's PDF and preview are about to be kept), growth past the budget throws
    /// `web::OutOfRoom` with `kVisitorJobsText`, changing nothing; otherwise (a status, a note,
    /// a failure report of a job that was accepted) it is counted, never refused.
    Charge chargeJobs(std::int64_t bytes, bool refusable);
    /// What `design` counts for as it stands: `kRecordBytes`, its description, its preview, its
    /// name twice, its description text, its id five times, its folder and extension twice
    /// each, and its blob (`blobBytes`). Reads the blob's
    /// description.
    static std::int64_t bytesOf(store::Database& db, const records::Design& design);
    /// What `design` counts for without its blob: all of `bytesOf` but `blobBytes`.
    static std::int64_t recordBytes(const records::Design& design);
    /// What the blob that a design names counts for: its recorded size, and its file name and
    /// type twice each (they are indexed).
    static std::int64_t blobBytes(const store::BlobInfo& blob);
    /// What the designs of temporary identities hold, with the charges not yet kept.
    std::uint64_t used() const;

    /// Counts a new upload slot of `user`, asked for from the client address group `group`
    /// (`web::addressGroup`): at the bound of visitors' open slots a temporary identity is
    /// refused with `base::BusyError` (`kVisitorUploadsText`), at the bound of one address
    /// with `kAddressUploadsText`, and nothing is counted. Anybody else's slot is not counted.
    /// Followed by `slotMade` once the slot is stored, or by `slotNotMade`.
    void openSlot(std::string_view user, std::string_view group = {});
    /// The slot counted by `openSlot` for `user` and `group` is stored under `key`.
    void slotMade(std::string_view user, std::string_view group, std::string_view key);
    /// The slot counted by `openSlot` could not be stored.
    void slotNotMade(std::string_view user, std::string_view group);
    /// The slot `key` of `user` was filled, refused or removed.
    void slotClosed(std::string_view user, std::string_view key = {});
    /// The open slots of temporary identities.
    std::size_t openSlots() const;
    /// The open slots of temporary identities asked for from `group`, since the start.
    std::size_t openSlots(std::string_view group) const;

    /// The periodic pass: removes every upload slot that holds no content and was made before
    /// `now` less the slot lifetime, then reads both sums from the store again. Gives the number
    /// of slots removed. Removes a few hundred at a time, each in a write block of its own.
    std::size_t sweep(base::DateTime now = base::DateTime::now());
    /// Runs `sweep` every `VisitorLimits::sweepInterval` on `executor`, timed by `loop`, until
    /// this object goes (which must happen on the loop's thread or once the loop has stopped,
    /// after the executor's work has ended).
    void startSweeps(net::EventLoop& loop, web::Executor executor);

private:
    void recount();
    void arm();
    Charge reserve(std::int64_t bytes, std::string_view refusal);
    void kept(std::int64_t bytes);
    void givenUp(std::int64_t bytes);
    void groupSlotGoneLocked(const std::string& group);

    /// A visitor's open slot as this process made it.
    struct Slot {
        std::string group;
        base::DateTime made;
    };

    store::Database& db_;
    const VisitorLimits limits_;
    std::mutex recountMutex_;      // one pass at a time; taken before the database's locks
    mutable std::mutex mutex_;     // guards what follows
    std::int64_t stored_ = 0;      // the bytes stored, as read and then kept
    std::int64_t reserved_ = 0;    // growth charged and not yet kept
    std::size_t openSlots_ = 0;    // stored, as read and then kept
    std::size_t pendingSlots_ = 0; // counted and not yet stored
    bool counting_ = false;        // a pass has fixed what it reads and not yet taken it in
    std::int64_t keptSince_ = 0;   // bytes kept since the pass fixed what it reads
    std::int64_t slotsSince_ = 0;  // slots opened less those closed since then
    std::unordered_map<std::string, std::size_t> groupSlots_; // open slots by address group
    std::unordered_map<std::string, Slot> slots_;             // by key
    bool budgetFullTold_ = false;  // the log has said that the budget refuses
    bool slotsFullTold_ = false;   // the log has said that slots are refused
    bool addressFullTold_ = false; // the log has said that one address's slots are refused
    net::EventLoop* loop_ = nullptr;
    web::Executor executor_;
    std::shared_ptr<net::TimerHandle> timer_;
};

} // namespace dravo::designs
