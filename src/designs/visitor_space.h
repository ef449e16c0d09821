#pragma once

#include "base/clock.h"
#include "web/application.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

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
}

namespace dravo::designs {

/// What a visitor refused for the visitors' budget learns (translated).
inline constexpr std::string_view kVisitorSpaceText =
    "Visitors' designs fill the space the server keeps for them; nothing was stored. Sign in "
    "to store more.";
/// What a visitor refused an upload slot learns (translated).
inline constexpr std::string_view kVisitorUploadsText =
    "Too many uploads of visitors are waiting for their files. Try again in a moment, or sign "
    "in.";

/// What a design's record costs the store beside its content: the row and its indexes (a row of
/// a few short texts takes some 500 bytes with its indexes), so that many tiny designs count
/// for what they take of the disk.
inline constexpr std::int64_t kRecordBytes = 512;

/// The bounds on what visitors (temporary identities) leave in the store, from the section
/// `web` of the configuration.
struct VisitorLimits {
    /// `web.maxVisitorBytes`: what the designs of all temporary identities may hold together,
    /// their descriptions and the files they name; 0 for no bound.
    std::uint64_t budgetBytes = std::uint64_t(1) << 30;
    /// `web.maxVisitorUploads`: the upload slots of temporary identities that may wait for
    /// their files at once; 0 for no bound.
    std::size_t maxOpenUploads = 10000;
    /// `web.uploadSlotLifetime`: how long an upload slot that nobody filled is kept, anybody's.
    std::chrono::seconds slotLifetime{3600};

    /// Throws ValueError for a negative number, and a lifetime under a second.
    static VisitorLimits fromConfig(const base::Config& config);
    /// How often the periodic pass runs: a quarter of the slot lifetime, from 1 s to 5 min.
    std::chrono::seconds sweepInterval() const;
};

/// The space that visitors' designs take in the store, and the upload slots that wait for a
/// visitor's file. Visitors' designs are never removed here: they may still pass to a user at
/// sign-in, and then leave the sum.
///
/// The sum counts each design owned by a temporary identity with `kRecordBytes`, the bytes of
/// its description (`code`) and preview picture, and the recorded size of the blob it names
/// (`blobKey`). It is read from the store when this object is made and again by each periodic
/// pass (which so also takes in what the clean-up, a restore or a hand in the database
/// changed); between them the design store keeps it with each change it makes (`Charge`).
/// Signed-in users and jobs are not counted.
///
/// One per server (per process), shared by every thread: every member may be called from any
/// thread. A `Charge` belongs to the one request that made it. One mutex guards the sums and
/// the timer; it comes after the database's locks (it may be taken inside a database block)
/// and is never held while the database is used.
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
        /// The change stands: the store has kept what was charged.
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
    /// What `design` counts for as it stands: `kRecordBytes`, its description, its preview and
    /// its blob's recorded size. Reads the blob's description.
    static std::int64_t bytesOf(store::Database& db, const records::Design& design);
    /// What the designs of temporary identities hold, with the charges not yet kept.
    std::uint64_t used() const;

    /// Counts a new upload slot of `user`: at the bound of visitors' open slots a temporary
    /// identity is refused with `base::BusyError` (`kVisitorUploadsText`), and nothing is
    /// counted. Anybody else's slot is not counted.
    void openSlot(std::string_view user);
    /// A slot of `user` was filled, refused or removed.
    void slotClosed(std::string_view user);
    /// The open slots of temporary identities.
    std::size_t openSlots() const;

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

    store::Database& db_;
    const VisitorLimits limits_;
    mutable std::mutex mutex_;  // guards what follows
    std::int64_t stored_ = 0;   // the designs' bytes, as read and then kept
    std::int64_t reserved_ = 0; // growth charged and not yet kept
    std::size_t openSlots_ = 0;
    bool budgetFullTold_ = false; // the log has said that the budget refuses
    bool slotsFullTold_ = false;  // the log has said that slots are refused
    net::EventLoop* loop_ = nullptr;
    web::Executor executor_;
    std::shared_ptr<net::TimerHandle> timer_;
};

} // namespace dravo::designs
