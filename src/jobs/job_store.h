#pragma once

#include "base/error.h"
#include "base/json.h"
#include "designs/identity.h"
#include "designs/visitor_space.h"
#include "jobs/group_commit.h"
#include "jobs/job_claims.h"
#include "jobs/job_delivery.h"
#include "jobs/job_record.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::base {
class Config;
}
namespace dravo::net {
class MailOutbox;
}
namespace dravo::push {
class PubSub;
}
namespace dravo::store {
class BlobStore;
class Database;
} // namespace dravo::store
namespace dravo::web {
class TaskQueue;
}

namespace dravo::jobs {

/// A device of this computer to which the job store hands queued jobs: the local printer
/// prints the job on the storing thread and reports back through "/updjob", which stores the
/// job again (nested in the same thread) before `deliver` returns; the local shelf-label device
/// only wakes its own worker, which fetches its jobs itself.
class JobTarget {
public:
    virtual ~JobTarget() = default;
    /// `job` is the record as the store announced it. A failure reaches the storing caller:
    /// `DeliveryWaits` when the device keeps the job to try it again, `DeliveryRefused` when it
    /// never can print the job, any other error for a fault.
    virtual void deliver(const JobQueue& job) = 0;
};

/// A device's word that it cannot take a job now but keeps it: the job waits with the reason
/// as its note, and the device tries it again by itself. The queue's state, not a fault.
class DeliveryWaits : public base::SystemError {
public:
    using base::SystemError::SystemError;
};

/// A device's word that it never can print a job as it stands (its document is refused): the
/// job has ended "Error" with the reason as its note.
class DeliveryRefused : public base::ValueError {
public:
    using base::ValueError::ValueError;
};

/// The local devices that take jobs, plugged in when they are configured and started. Without
/// one, jobs for it are written and announced only.
class LocalTargets {
public:
    void setPrinter(std::shared_ptr<JobTarget> device);
    void setShelfLabels(std::shared_ptr<JobTarget> device);
    std::shared_ptr<JobTarget> printer() const;
    std::shared_ptr<JobTarget> shelfLabels() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<JobTarget> printer_;
    std::shared_ptr<JobTarget> shelfLabels_;
};

/// The job update message ("op" "JobUpdate") of a job as it stands: its id, description,
/// timestamp, status, href, size, preview (the address "/imgpreview?jobId=" of its picture, or
/// null without one) and target, in this order.
base::Json jobUpdateMessage(const JobQueue& job);

/// What job `job` counts for in the visitors' space (`designs::VisitorSpace`) as it stands, as
/// the store keeps it: `designs::kRecordBytes`, its key three times, its id, href, status,
/// owner, source, storage, target and meta twice each (they are indexed), its description,
/// format, parameters and preview once, and each blob it names (`VisitorSpace::blobBytes`).
/// Reads the blobs' descriptions.
std::int64_t jobBytes(store::BlobStore& blobs, const JobQueue& job);

/// The one write path of jobs. Every store writes the record, queues the production of a "New"
/// job, announces the job update message on the channel of its owner and of each member of an
/// owning group, and hands the job on as `deliveryOf` decides: a "Queued" job to its printer by
/// the printer's kind, a "Queued ESL" job to its shelf-label target.
///
/// The load, change and write of a record are one work of a `GroupCommit`, so that jobs stored
/// side by side share their commits. Stores may nest on one thread (a local printer reports
/// while its job is delivered), so nothing is announced or delivered before the write is
/// committed; callers must not hold a database access block across a store either. Made once
/// per server; its services must outlive it.
///
/// With a visitors' space plugged in (`countVisitors`), every write of a job of a temporary
/// identity changes the visitors' sum by what the job holds more or less than before, in the
/// transaction of the write (`VisitorSpace::Charge::keep`): a new job of a temporary identity
/// that would pass the budget is refused (`web::OutOfRoom`) and nothing of it is written; what
/// its production keeps is charged before it is written (`prepay`, refused past the budget), a
/// preview filled in later is not kept past it; any other change of a stored job (its status,
/// note, failure report) is counted, never refused; a job that passes to a user, or is purged,
/// leaves the sum.
///
/// One per server (per process), shared by every thread that stores jobs. Locks, in this order:
/// the group commit's turn (never held while a work runs), the database's locks of the work's
/// transaction, then the visitors' space's own mutex (taken inside that transaction, as
/// `designs::VisitorSpace` allows); the claims and the hooks' mutex are never held across
/// another lock.
class JobStore : public designs::JobOwnerChange {
public:
    JobStore(const base::Config& config, store::Database& db, store::BlobStore& blobs,
             push::PubSub& pubSub, web::TaskQueue& tasks, net::MailOutbox& mail,
             const PrinterLookup& printers, const LocalTargets& devices);

    store::Database& database() { return db_; }
    store::BlobStore& blobs() { return blobs_; }

    /// Stores `job` as it stands and dispatches it. A job in "Purged" is not written but
    /// removed, then announced. After a job has been mailed to an e-mail printer, `job` reads
    /// "Printed" and has been stored and announced once more. Failures reach the caller, and
    /// what was done before them stands: a job whose mail could not be sent stays "Queued",
    /// and the mail failure hook is called.
    /// `prepaid`, when given, is what the caller charged for the job before it wrote its
    /// blobs; it is kept with the write, or given up with a failure.
    void storeJob(JobQueue& job, designs::VisitorSpace::Charge* prepaid = nullptr);

    /// Loads job `id` (or takes `record` when given), lets `change` alter it and stores it as
    /// `storeJob` does; the load, `change` and the write are one work of one transaction, so a
    /// blob that `change` writes is committed with the record, and a failure leaves neither.
    /// `change` may run on another storing thread while this one waits. The record that
    /// `change` gets carries its note (`readJobNote`); a note that changes goes into a new
    /// metadata blob in the same transaction, and the old blob goes with it. Nothing, and
    /// nothing written, when there is no such job or `change` returns false.
    /// `prepaid` as for `storeJob`.
    std::optional<JobQueue> update(std::string_view id, std::optional<JobQueue> record,
                                   const std::function<bool(JobQueue&)>& change,
                                   designs::VisitorSpace::Charge* prepaid = nullptr);

    /// Counts the jobs of temporary identities in `space` (none: nothing is counted). Plugged in
    /// before the first store; the space must outlive this store.
    void countVisitors(designs::VisitorSpace* space) { visitors_ = space; }
    /// Charges `bytes` that a job of `owner` will hold more (a new job, or a produced one's PDF
    /// and preview) to the visitors' space before its blobs are written: `web::OutOfRoom` past
    /// the budget for a temporary identity, an empty charge for anybody else or without a
    /// space. Handed to `storeJob` or `update`; one never handed on gives its growth back.
    designs::VisitorSpace::Charge prepay(std::string_view owner, std::int64_t bytes);

    /// Fills in the preview of job `id` when it has none yet, without a job update message: the
    /// preview task of a produced job. Only `preview` changes; whatever else changed since the
    /// task read the job stays. False when there is no such job or it has a preview already, and
    /// for a visitor's job whose preview would pass the visitors' space (it is drawn again when
    /// it is asked for).
    bool fillPreview(std::string_view id, const std::string& preview);

    /// Gives the jobs of a temporary identity that are not "Deleted" to the signed-in user.
    void changeJobOwner(const std::string& from, const std::string& to) override;

    /// What became of a job's mail to its e-mail printer.
    enum class MailOutcome {
        Sent,   ///< the mail server took it, and the job is "Printed"
        Failed, ///< the mail could not be sent; the job stays "Queued"
        Busy,   ///< another thread is mailing the job right now
        NotDue, ///< the job waits for no e-mail printer (any more)
    };

    /// Mails job `id` to its printer when it is still "Queued" for an e-mail printer, as
    /// `storeJob` does. The mail retry calls it; nothing else is delivered again. Throws when
    /// the job has no PDF to mail.
    MailOutcome mailQueued(std::string_view id);

    /// `retry` is called, on the storing thread and with no lock held, each time a job's mail
    /// could not be sent or had to wait for another thread's; empty for none. Whatever `retry`
    /// calls must outlive every store that may reach it.
    void onMailFailure(std::function<void()> retry);

    /// The productions under way in this process: a thread produces a job only while it holds
    /// the job's claim here.
    JobClaims& productions() { return producing_; }

    /// Hands job `id`, whose production found the disk full, to the hook that produces it again
    /// once there is room; false when none is plugged in, and the job then stays as it is.
    bool waitForSpace(const std::string& id);

    /// `produce` is the production step: queued on the task queue with the job's id for every
    /// job stored as "New" and for each `queueProduction`, and run there on a thread of the
    /// queue's pool. Empty for none: such jobs stay "New" until a later start. Plugged in before
    /// the first store; whatever it calls must outlive the task queue's last task.
    void onNewJob(std::function<void(const std::string&)> produce);

    /// Queues the production step for job `id`, as storing a "New" job does.
    void queueProduction(const std::string& id);

    /// `wait` is called with the job's id, on the producing thread and with no lock held, for
    /// each production that found the disk full; empty for none. Whatever `wait` calls must
    /// outlive every production that may reach it.
    void onProductionWaiting(std::function<void(const std::string&)> wait);

private:
    /// What a job counted for in the visitors' space before a write.
    struct Held {
        bool stored = false;   ///< the job was stored before
        bool visitors = false; ///< a temporary identity owned it
        std::int64_t bytes = 0;
    };
    Held heldBy(const std::optional<JobQueue>& stored);
    /// Reads the job `id` as stored, when visitors are counted.
    Held heldBy(std::string_view id);
    /// Writes `job`, which held `before`, and gives the change of the visitors' sum (less
    /// `prepaid`), to be kept once nothing more of the work can fail.
    designs::VisitorSpace::Charge write(JobQueue& job, const Held& before,
                                        const designs::VisitorSpace::Charge* prepaid);
    /// Who hears of a stored job besides its owner: the user of each membership of an owning
    /// group, in order, or the failure of reading them.
    struct Audience {
        std::vector<std::string> members;
        std::exception_ptr failure;
    };
    Audience audienceOf(const JobQueue& job);
    void dispatch(JobQueue& job, const Audience& audience);
    void announce(const JobQueue& job, const Audience& audience, const base::Json& message);
    void deliver(JobQueue& job, const base::Json& message);
    MailOutcome mailToPrinter(JobQueue& job, const PrinterAddress& printer);
    void retryMail();
    void deliverToShelfLabels(const JobQueue& job, const base::Json& message);

    /// A copy of one of the hooks, to be called with no lock held.
    template <class Hook>
    Hook hook(const Hook& which)
    {
        std::lock_guard lock(hooksMutex_);
        return which;
    }
    template <class Hook>
    void setHook(Hook& which, Hook value)
    {
        std::lock_guard lock(hooksMutex_);
        which = std::move(value);
    }

    const base::Config& config_;
    store::Database& db_;
    store::BlobStore& blobs_;
    push::PubSub& pubSub_;
    web::TaskQueue& tasks_;
    net::MailOutbox& mail_;
    const PrinterLookup& printers_;
    const LocalTargets& devices_;
    designs::VisitorSpace* visitors_ = nullptr; // set before the first store
    GroupCommit commits_;                       // one load, change and write of a record at a time
    JobClaims mailing_;                         // the jobs whose mail a thread is sending now
    JobClaims producing_;                       // the jobs that a thread is producing now
    std::mutex hooksMutex_;                     // guards the three hooks that follow
    std::function<void()> mailFailed_;
    std::function<void(const std::string&)> productionWaits_;
    std::function<void(const std::string&)> produce_;
};

} // namespace dravo::jobs
