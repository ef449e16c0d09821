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
    const std::string c(column);
    return c + " glob 'T*' and length(" + c + ") = 37";
}

/// How many slots one write block of the periodic pass removes: the other writes wait for
/// no more than that.
constexpr int kSlotsABlock = 500;

std::uint64_t nonNegative(const base::Config& config, const char* path, std::int64_t fallback)
{
    const std::int64_t value = config.integer(path, fallback);
    if (value < 0)
        throw base::ValueError(std::string(path) + " must not be negative, not " +
                               std::to_string(value));
    return static_cast<std::uint64_t>(value);
}

} // namespace

VisitorLimits VisitorLimits::fromConfig(const base::Config& config)
{
    VisitorLimits limits;
    limits.budgetBytes = nonNegative(config, "web.maxVisitorBytes", limits.budgetBytes);
    limits.maxOpenUploads = nonNegative(config, "web.maxVisitorUploads", limits.maxOpenUploads);
    const std::uint64_t lifetime =
        nonNegative(config, "web.uploadSlotLifetime", limits.slotLifetime.count());
    if (lifetime < 1)
        throw base::ValueError("web.uploadSlotLifetime must be at least a second");
    limits.slotLifetime = std::chrono::seconds(lifetime);
    return limits;
}

std::chrono::seconds VisitorLimits::sweepInterval() const
{
    return std::clamp(slotLifetime / 4, std::chrono::seconds(1), std::chrono::seconds(300));
}

VisitorSpace::Charge::Charge(Charge&& other) noexcept
    : space_(std::exchange(other.space_, nullptr)), bytes_(std::exchange(other.bytes_, 0))
{
}

VisitorSpace::Charge& VisitorSpace::Charge::operator=(Charge&& other) noexcept
{
    if (this != &other) {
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
    std::lock_guard lock(space_->mutex_);
    if (bytes_ > 0)
        space_->reserved_ -= bytes_;
    space_->stored_ += bytes_;
    space_ = nullptr;
}

void VisitorSpace::Charge::giveUp()
{
    if (!space_)
        return;
    if (bytes_ > 0) {
        std::lock_guard lock(space_->mutex_);
        space_->reserved_ -= bytes_;
    }
    space_ = nullptr;
}

VisitorSpace::VisitorSpace(store::Database& db, VisitorLimits limits) : db_(db), limits_(limits)
{
    recount();
}

VisitorSpace::~VisitorSpace()
{
    std::lock_guard lock(mutex_);
    if (timer_)
        timer_->cancel();
}

VisitorSpace::Charge VisitorSpace::charge(std::string_view owner, std::int64_t bytes)
{
    if (!isTmpIdentity(owner) || bytes == 0)
        return {};
    if (bytes > 0) {
        std::lock_guard lock(mutex_);
        const std::int64_t after = std::max<std::int64_t>(0, stored_) + reserved_ + bytes;
        if (limits_.budgetBytes != 0 && static_cast<std::uint64_t>(after) > limits_.budgetBytes) {
            // Once, not for every refusal: a client that asks again and again floods no log.
            if (!budgetFullTold_)
                log().warning("Visitors' designs have reached web.maxVisitorBytes ({} bytes); "
                              "further stores of visitors are refused",
                              limits_.budgetBytes);
            budgetFullTold_ = true;
            throw web::OutOfRoom(std::string(kVisitorSpaceText));
        }
        budgetFullTold_ = false;
        reserved_ += bytes;
    }
    return Charge(this, bytes);
}

std::int64_t VisitorSpace::bytesOf(store::Database& db, const records::Design& design)
{
    std::int64_t bytes =
        kRecordBytes + static_cast<std::int64_t>(design.code.value_or("").size() +
                                                 design.preview.value_or("").size());
    if (design.blobKey && !design.blobKey->empty())
        if (const std::optional<store::BlobInfo> blob = store::BlobStore(db).info(*design.blobKey))
            bytes += blob->size.value_or(0);
    return bytes;
}

std::uint64_t VisitorSpace::used() const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, stored_) + reserved_);
}

void VisitorSpace::openSlot(std::string_view user)
{
    if (!isTmpIdentity(user))
        return;
    std::lock_guard lock(mutex_);
    if (limits_.maxOpenUploads != 0 && openSlots_ >= limits_.maxOpenUploads) {
        if (!slotsFullTold_)
            log().warning("Upload slots for visitors are refused: {} wait for their files "
                          "(web.maxVisitorUploads)",
                          openSlots_);
        slotsFullTold_ = true;
        throw base::BusyError(std::string(kVisitorUploadsText), std::chrono::seconds(60));
    }
    slotsFullTold_ = false;
    ++openSlots_;
}

void VisitorSpace::slotClosed(std::string_view user)
{
    if (!isTmpIdentity(user))
        return;
    std::lock_guard lock(mutex_);
    if (openSlots_ > 0)
        --openSlots_;
}

std::size_t VisitorSpace::openSlots() const
{
    std::lock_guard lock(mutex_);
    return openSlots_;
}

void VisitorSpace::recount()
{
    std::int64_t bytes = 0;
    std::int64_t slots = 0;
    {
        store::DbAccess access(db_, store::Access::read);
        store::Statement sum(
            access, std::string("select coalesce(sum(" + std::to_string(kRecordBytes) +
                                " + coalesce(length(cast(d.code as blob)), 0) + "
                                "coalesce(length(cast(d.preview as blob)), 0) + "
                                "coalesce(b.size, 0)), 0) from Design d left join BlobModel b on "
                                "b.key_name = d.blobKey where ") +
                        tmpOwner("d.owner"));
        if (sum.step())
            bytes = sum.column(0).integer();
        store::Statement open(
            access, "select count(*) from BlobModel m where " + tmpOwner("m.user") +
                        " and coalesce(m.success_path, '') != '' and not exists (select 1 from "
                        "BLOB where ID = m.key_name)");
        if (open.step())
            slots = open.column(0).integer();
    }
    std::lock_guard lock(mutex_);
    stored_ = bytes;
    openSlots_ = static_cast<std::size_t>(slots);
}

std::size_t VisitorSpace::sweep(base::DateTime now)
{
    const base::DateTime before(now.timePoint() - limits_.slotLifetime);
    std::size_t removed = 0;
    for (;;) {
        store::DbAccess access(db_);
        store::Statement gone(
            access, "delete from BlobModel where rowid in (select m.rowid from BlobModel m where "
                    "coalesce(m.success_path, '') != '' and m.creation < ? and not exists "
                    "(select 1 from BLOB where ID = m.key_name) limit " +
                        std::to_string(kSlotsABlock) + ")");
        gone.bind(1, store::Value(before));
        gone.run();
        store::Statement changes(access, "select changes()");
        const std::int64_t count = changes.step() ? changes.column(0).integer() : 0;
        removed += static_cast<std::size_t>(count);
        if (count < kSlotsABlock)
            break;
    }
    if (removed > 0)
        log().info("Removed {} upload slots that nobody filled", removed);
    recount();
    return removed;
}

void VisitorSpace::startSweeps(net::EventLoop& loop, web::Executor executor)
{
    std::lock_guard lock(mutex_);
    loop_ = &loop;
    executor_ = std::move(executor);
    arm();
}

void VisitorSpace::arm()
{
    timer_ = loop_->callLater(limits_.sweepInterval(), [this] {
        try {
            executor_([this] {
                try {
                    sweep();
                } catch (const std::exception&) {
                    // The database may be out of reach for a moment; the next pass tries again.
                    log().exception("The periodic pass over visitors' uploads failed");
                }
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
