#pragma once

#include "devices/device.h"
#include "devices/local/spooler.h"
#include "jobs/job_store.h"
#include "net/thread_pool.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::base {
class Json;
}
namespace dravo::jobs {
class PendingJobs;
}
namespace dravo::net {
class EventLoop;
class TimerHandle;
} // namespace dravo::net
namespace dravo::store {
class BlobStore;
class Database;
} // namespace dravo::store
namespace dravo::web {
class Application;
}

namespace dravo::devices {

/// One queue of the machine as the local printer device registered it.
struct LocalPrinterRecord {
    /// "queue@COMPUTER": the name of its printer record.
    std::string device;
    std::string description = "localprinter";
    /// The queue's name as the spooler knows it.
    std::string localName;
    std::string deviceType = "localprinter";
};

/// Printer ids and their records, in the spooler's order.
using LocalPrinterTable = std::vector<std::pair<std::string, LocalPrinterRecord>>;

/// The printers of the machine that runs the server, offered as printers of the system. A
/// second after it is made the device starts: it lists the spooler's queues, keeps those whose
/// device name ("queue@COMPUTER") matches its `printerPattern` from the start on, and
/// registers them as printers of the kind "localprinter" under ids made with the key
/// `user.PRINTER_NAME_KEY`. From then on the job store hands it every job queued for them,
/// which it prints on the storing thread, reporting "Printing" and then "Printed" through
/// "/updjob".
///
/// A job whose queue refused it for now (not accepting jobs, scheduler out of reach) waits
/// "Printing" with the reason as its note, and is tried again by itself once the queue accepts
/// jobs: the device looks every `kRecheck` while any job waits. A job that a stopped queue took
/// waits "Printing" with the note "the queue is stopped" until the scheduler has printed it
/// ("Printed"), or it was cancelled there ("Error").
///
/// The scheduler may hang (a daemon that takes connections and never answers): every call to it
/// gives up after `kSchedulerAnswerTimeout`. Once one has, jobs are not sent to it at all: they
/// wait with the note `kSchedulerOutOfReach` until the device's own looks find it answering
/// again. A job whose scheduler went out of reach after it had made a job for it is followed
/// there like one in a stopped queue, so that it is never printed twice: printed, it is
/// "Printed"; held without its whole document, it is cancelled there and sent again. One whose
/// scheduler went out of reach before the id of the job it was making came back is sent again
/// once the scheduler answers, after the job made for it, if any (found by the identity it was
/// asked for under, never by name), has been cancelled: that one holds no document. After a
/// restart, a job that waited for a scheduler out of reach is looked for there by that identity
/// too, and followed rather than sent again when the scheduler has its whole document. Besides
/// the device's own thread at most `kWaitingCallers` threads wait on the scheduler at once;
/// the jobs that further callers store are printed on the device's own thread, one after the
/// other, so that a scheduler that hangs holds few of the server's request threads.
///
/// Status: `Init` until the first start, `Active` from `startDevice` on, `Stopped` after
/// `stopDevice`; the device pages show it and stop and start it like any device. A stopped
/// device still prints what it is handed, and still tries its waiting jobs again.
///
/// Threads: `printJob` runs on the thread that stored the job, or on the device's own worker
/// thread for jobs handed over to it; registrations and the looks at waiting jobs run one after
/// the other on that worker thread. `mutex_` guards the status, the printer table, the waiting,
/// unanswered and handed-over jobs, the count of waiting callers and the timers, and nothing else
/// is done while it is held; `registering_` is taken before it, never while it is held. Made and
/// owned through a shared pointer; the services must outlive it.
class LocalPrinter : public jobs::JobTarget,
                     public Device,
                     public std::enable_shared_from_this<LocalPrinter> {
public:
    struct Services {
        net::EventLoop& loop;
        web::Application& app;
        store::Database& db;
        store::BlobStore& blobs;
        jobs::PendingJobs& pendingJobs;
        Spooler& spooler;
    };

    /// `deviceConfig` is the device's entry; `printerNameKey` keys the printer ids and must not
    /// change once printers are registered. ValueError for an empty key.
    LocalPrinter(const Services& services, const base::Json& deviceConfig,
                 std::string printerNameKey);
    ~LocalPrinter() override;
    LocalPrinter(const LocalPrinter&) = delete;
    LocalPrinter& operator=(const LocalPrinter&) = delete;

    /// Calls `startDevice` on the event loop after `delay`, unless the device is gone by then.
    void scheduleStart(std::chrono::steady_clock::duration delay = std::chrono::seconds(1));
    /// Cancels the scheduled start and waits for a registration under way. Idempotent.
    void shutdown();

    DeviceStatus deviceStatus() const override;
    /// When not `Active`: `Active`, and a registration on the worker thread; returns at once.
    void startDevice() override;
    /// `Stopped`; the printers stay registered and jobs still print.
    void stopDevice() override;

    /// Rebuilds the printer table from the spooler's queues and registers its printers, on the
    /// calling thread. Logs what fails: a table that cannot be built stays empty, and a job
    /// that fails to print again is logged and the next one follows.
    void registerPrinters();
    /// The printer id of a device name: HMAC-MD5 under the key, 32 lower-case hex digits.
    std::string getPrinterId(const std::string& deviceName) const;
    /// The table of the latest registration.
    LocalPrinterTable printers() const;

    /// Prints a job between the reports "Printing" and "Printed". Throws, after "Printing",
    /// when the job's printer is not in the table, its PDF cannot be had or read, or the
    /// spooler refuses it; "Printed" is reported only once the spooler has all of it. A job
    /// that no second try can print (`DocumentRefused`) ends "Error" with the reason as its
    /// note, and `jobs::DeliveryRefused` is thrown; one refused for a reason that may pass (the
    /// queue is not accepting jobs or out of reach, the printer is not in the table) stays
    /// "Printing", with the reason as its note, until it is tried again, and
    /// `jobs::DeliveryWaits` is thrown. A job that a stopped queue took stays "Printing" with
    /// the note `kQueueStopped`.
    void printJob(const jobs::JobQueue& job);
    /// The status report of a job: the in-process request "/updjob?id=&status=&note=". Its
    /// answer is not read.
    void updateStatus(const std::string& id, const std::string& newStatus,
                      const std::string& note = {});
    /// When the device is active, the job's printer is one of its own and the job is "Queued",
    /// prints it on the worker thread and returns at once; its failure is logged.
    void jobUpdate(const jobs::JobQueue& job);

    /// What the job store calls: `printJob` on the calling thread, unless `kWaitingCallers`
    /// other threads wait on the scheduler already; then the job is handed to the device's own
    /// thread, which prints it unless it has moved on by then, and the call returns at once.
    void deliver(const jobs::JobQueue& job) override;

    /// How often the device looks at its waiting jobs while there are any.
    static constexpr std::chrono::seconds kRecheck{10};
    /// The note of a job that waits in a stopped queue.
    static constexpr std::string_view kQueueStopped = "the queue is stopped";
    /// The note of a job that was cancelled in its queue before it printed.
    static constexpr std::string_view kCancelledInQueue = "the job was cancelled in its queue";
    /// The note of a job that waits because the scheduler could not be reached.
    static constexpr std::string_view kSchedulerOutOfReach =
        "the print scheduler cannot be reached";
    /// How many threads besides the device's own may wait on the scheduler at once.
    static constexpr int kWaitingCallers = 4;

    /// Looks at the waiting jobs once, on the calling thread: a job whose queue accepts jobs
    /// again is stored "Queued" once more (and so printed), a job that the scheduler has printed
    /// or cancelled is reported so. Jobs that have moved on meanwhile (deleted, assigned
    /// elsewhere) are let go. When the last registration could not list the queues, the queues
    /// are registered first, once the scheduler lists them again (which sends the jobs that
    /// wait for them again). Scheduled by itself while jobs wait, and while a scheduler that was
    /// out of reach at the registration does not list its queues; a test may call it.
    void recheck();
    /// The jobs that wait for their queue to accept, and those that wait in a stopped queue.
    std::size_t waitingJobs() const;

private:
    LocalPrinterTable buildTable() const;
    std::optional<std::string> localNameOf(const std::string& printerId) const;
    bool queueStopped(const std::string& localName) const;
    /// True while job `id` is still "Printing" on `printerId`.
    bool stillPrinting(const std::string& id, const std::string& printerId) const;
    void scheduleRecheck();
    /// Registers the queues when the last registration could not list them and the scheduler
    /// lists them now, while the device is active. False when the scheduler is out of reach.
    bool registerOnceListed();
    /// Prints, on the worker thread, a job that `deliver` handed over, as the store holds it now.
    void printHandedOver(const std::string& id);
    /// Logs that the queues cannot be listed: an error when printers of this kind are
    /// registered, which now cannot be reached; a warning when there are none to miss.
    void cannotList(const std::exception& e) const;
    /// One look of `recheck`; throws what the store throws.
    void lookAtWaitingJobs();
    bool sitsInStoppedQueue(const std::string& id) const;
    enum class Unanswered { Send, Followed, OutOfReach };
    /// Before job `id` is sent again after its scheduler went out of reach while it made a job
    /// for it: looks for that job by its identity. One that holds its whole document is
    /// followed (`Followed`: not sent again); one without it is cancelled (`Send`, as when
    /// none was made). `OutOfReach` while the scheduler cannot be asked.
    Unanswered settleUnanswered(const std::string& id, const std::string& printerId,
                                const std::string& localName);
    /// Keeps, also across a restart, the identity of the job the scheduler may have made for
    /// job `id`; forgets it once its fate is known.
    void rememberUnanswered(const std::string& id, const std::string& uuid);
    void forgetUnanswered(const std::string& id);
    /// Keeps, also across a restart, the scheduler's id of the job that a stopped queue holds
    /// for job `id`; forgets it once the job has left the queue. `heldJob` reads it back.
    void rememberHeld(const std::string& id, int spoolerJob);
    void forgetHeld(const std::string& id);
    std::optional<int> heldJob(const std::string& id);
    /// True when the job is held by a stopped queue: one this device handed it to, or, for a job
    /// that waits there from before a restart, the job of the scheduler's id kept for it (for
    /// one kept before such ids were, the newest job of its name in its queue), which the device
    /// then follows. A registration does not send such a job again.
    bool heldByItsQueue(const std::string& id, const std::string& printerId);

    Services services_;
    const base::Json& deviceConfig_;
    std::string printerNameKey_;
    mutable std::mutex mutex_; // guards the members below, but for registering_ and worker_
    DeviceStatus status_ = DeviceStatus::Init;
    LocalPrinterTable table_;
    // The last registration could not list the queues: its table is empty for want of them.
    bool unlisted_ = false;
    // A job refused for now, by id: its printer id.
    std::map<std::string, std::string> refused_;
    // A job in a stopped queue, or one that the scheduler may hold since it went out of reach,
    // by id: its printer id and the spooler's job id.
    std::map<std::string, std::pair<std::string, int>> spooled_;
    // A job whose scheduler went out of reach after it was asked to make a job for it, by id:
    // the identity that job was asked for under. Before the job is sent again, that job is
    // looked for: followed when it holds the whole document, cancelled when it does not. Kept
    // in the blob store too, for after a restart.
    std::map<std::string, std::string> unanswered_;
    // Jobs handed to the worker thread and not yet begun there, by id: the target they were
    // handed over for.
    std::map<std::string, std::string> handedOver_;
    // Threads other than the worker that are in `printJob`.
    int waitingCallers_ = 0;
    std::shared_ptr<net::TimerHandle> recheck_;
    std::mutex registering_; // one registration at a time
    std::shared_ptr<net::TimerHandle> start_;
    net::ThreadPool worker_{1, "localprinter"};
};

/// The computer's name in device names: `COMPUTERNAME` when set, else the host name up to its
/// first dot, in upper case.
std::string computerName();

} // namespace dravo::devices
