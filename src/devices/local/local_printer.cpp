/*
 * Offers the print queues of this computer's scheduler as printers and prints jobs on them. A
 * registration lists the queues into a table of ids and names, which printing then uses to find
 * the queue for a job's target. A job the scheduler can't take, or holds unprinted, is noted in
 * maps under mutex_; a timer on the event loop then posts a look to the worker, which settles or
 * requeues such jobs and schedules another while some remain. Identities kept in the blob store
 * let a restarted device recognise jobs it had already sent.
 */
#include "devices/local/local_printer.h"

#include "base/crypto.h"
#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "devices/local/print_producer.h"
#include "devices/local/printer_device_context.h"
#include "jobs/job_note.h"
#include "jobs/printers.h"
#include "net/event_loop.h"
#include "records/printer.h"
#include "store/blob_store.h"
#include "store/model.h"
#include "store/query.h"
#include "web/application.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <re2/re2.h>
#include <unistd.h>

namespace dravo::devices {

namespace {

base::Logger& log()
{
    return base::logger("localprinter");
}

std::string hex(std::string_view digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // Read as unsigned, since a negative char would give a negative index. The byte 0xAF gives 10
    // and 15, so "af".
    for (unsigned char c : digest) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The key of a job in the maps below: its id, else its key name, else an empty string.
std::string jobId(const jobs::JobQueue& job)
{
    return job.id.value_or(job.key_name.value_or(""));
}

// The job queue as a registration hands it the printers' unfinished jobs: a job that fails to
// print again is logged, and the jobs after it, and the printers after its own, still follow.
// A job that a stopped queue holds is not sent again: it prints when the queue starts. One that
// its queue refuses for now waits for it, which is no fault of the server's.
class RequeueEach : public jobs::PendingJobs {
public:
    using InQueue = std::function<bool(const std::string& id, const std::string& printerId)>;
    using Waits = std::function<bool(const std::string& id)>;
    RequeueEach(jobs::PendingJobs& jobs, InQueue inQueue, Waits waits)
        : jobs_(jobs), inQueue_(std::move(inQueue)), waits_(std::move(waits))
    {
    }
    // The status is tested first, so inQueue_, which may ask the store and the scheduler, runs for
    // Printing jobs alone. It does more than answer: heldByItsQueue also takes up the following of
    // a job it recognises.
    std::vector<Job> jobsFor(const std::string& printerId) override
    {
        std::vector<Job> out = jobs_.jobsFor(printerId);
        std::erase_if(out, [&](const Job& job) {
            return job.status == jobs::job_status::Printing && inQueue_(job.id, printerId);
        });
        return out;
    }
    void requeue(const std::string& jobId) override
    {
        try {
            jobs_.requeue(jobId);
        } catch (const std::exception& e) {
            // Asked after the failure, because printJob enters a waiting job in refused_ before it
            // throws.
            if (waits_(jobId))
                log().warning("Job {} still waits for its printer: {}", jobId, e.what());
            else
                log().error("Job {} could not be printed again: {}", jobId, e.what());
        }
    }

private:
    // Held by reference, so the wrapped queue must outlive this object; registerPrinters keeps the
    // wrapper on its stack for one registration.
    jobs::PendingJobs& jobs_;
    InQueue inQueue_;
    Waits waits_;
};

// The queue's local name is left out here: it stays in the table, where localNameOf finds it when
// a job is printed.
jobs::PrinterEntries entriesOf(const LocalPrinterTable& table)
{
    jobs::PrinterEntries entries;
    for (const auto& [id, record] : table)
        entries.emplace_back(
            id, jobs::PrinterEntry{record.device, record.description, record.deviceType, {}});
    return entries;
}

} // namespace

// COMPUTERNAME, when set, is taken as it stands, while the host name is cut at its first dot and
// put in capitals: "desk7.lan" becomes "DESK7". The result is part of the text that printer ids
// are made from, so a change in this rule gives the printers new ids.
std::string computerName()
{
    if (const char* name = std::getenv("COMPUTERNAME"))
        return name;
    // Zero-filled, with one byte less offered to gethostname, so a name cut off at the end is
    // still terminated.
    char host[256] = "";
    if (::gethostname(host, sizeof host - 1) != 0)
        throw base::SystemError("the computer's name cannot be read");
    std::string name(host);
    name = name.substr(0, name.find('.'));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

LocalPrinter::LocalPrinter(const Services& services, const base::Json& deviceConfig,
                           std::string printerNameKey)
    : services_(services), deviceConfig_(deviceConfig), printerNameKey_(std::move(printerNameKey))
{
    // Checked here, before any printer id is derived with the key.
    if (printerNameKey_.empty())
        throw base::ValueError("The configuration key \"user.PRINTER_NAME_KEY\" is empty; set it "
                               "in the installation's own file");
}

LocalPrinter::~LocalPrinter()
{
    shutdown();
}

// The device must be owned by a shared_ptr: otherwise weak_from_this is empty and the timer starts
// nothing. The weak pointer lets the device be destroyed while the timer is pending.
void LocalPrinter::scheduleStart(std::chrono::steady_clock::duration delay)
{
    std::weak_ptr<LocalPrinter> self = weak_from_this();
    auto timer = services_.loop.callLater(delay, [self] {
        if (auto printer = self.lock())
            printer->startDevice();
    });
    std::lock_guard lock(mutex_);
    start_ = std::move(timer);
}

// The handles are moved out under the lock and cancelled after it is released. A second call, such
// as the destructor's after an explicit one, finds them null and cancels nothing. The timers go
// before the worker because their callbacks post to it.
void LocalPrinter::shutdown()
{
    std::shared_ptr<net::TimerHandle> start, recheck;
    {
        std::lock_guard lock(mutex_);
        start = std::move(start_);
        recheck = std::move(recheck_);
    }
    if (start)
        start->cancel();
    if (recheck)
        recheck->cancel();
    worker_.stop();
}

DeviceStatus LocalPrinter::deviceStatus() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

void LocalPrinter::startDevice()
{
    {
        std::lock_guard lock(mutex_);
        // Test and change share one lock, so two callers at once can't both post a registration.
        // The registration runs on the worker because listing the queues may wait for the
        // scheduler.
        if (status_ == DeviceStatus::Active)
            return;
        status_ = DeviceStatus::Active;
    }
    std::weak_ptr<LocalPrinter> self = weak_from_this();
    if (!worker_.post([self] {
            if (auto printer = self.lock())
                printer->registerPrinters();
        }))
        log().warning("The local printers are not registered: the device is shutting down");
}

// Changes the status and nothing else: jobUpdate then ignores new jobs and registerOnceListed
// stops looking for the queues, but jobs already waiting are still followed. A later startDevice
// registers the printers again.
void LocalPrinter::stopDevice()
{
    std::lock_guard lock(mutex_);
    status_ = DeviceStatus::Stopped;
}

// A keyed digest of the device name, 16 bytes written as 32 hex digits. The same queue, computer
// name and key give the same id after a restart, so stored jobs still find their printer; another
// key changes the ids of all printers.
std::string LocalPrinter::getPrinterId(const std::string& deviceName) const
{
    return hex(base::hmacMd5(printerNameKey_, deviceName));
}

// Gives a whole table or throws. The queues are asked for before the pattern is read, so a
// scheduler out of reach is reported ahead of a fault in the configuration.
LocalPrinterTable LocalPrinter::buildTable() const
{
    const std::string computer = computerName();
    const std::vector<std::string> queues = services_.spooler.queues();
    const base::Json* configured = deviceConfig_.find("printerPattern");
    if (!configured)
        throw base::KeyError("the device entry has no printerPattern");
    const std::string& pattern = configured->text();
    // Quiet keeps RE2 from logging a bad pattern itself; it is reported by the exception below.
    const RE2 re(pattern, RE2::Quiet);
    if (!re.ok())
        throw base::ValueError(
            base::format("printerPattern \"{}\" is no valid pattern: {}", pattern, re.error()));
    LocalPrinterTable table;
    for (const std::string& queue : queues) {
        // The queue "labels" on "DESK7" becomes "labels@DESK7". The pattern "lab" takes it,
        // "abels" does not because the match starts at the first character, and "labels$" does not
        // because the computer's name follows.
        const std::string device = queue + "@" + computer;
        // From the start of the name on, to any end: the computer's name follows the queue's.
        if (!re.Match(device, 0, device.size(), RE2::ANCHOR_START, nullptr, 0))
            continue;
        LocalPrinterRecord record;
        record.device = device;
        record.localName = queue;
        table.emplace_back(getPrinterId(device), std::move(record));
    }
    return table;
}

void LocalPrinter::registerPrinters()
{
    // Keeps registrations one after another. mutex_ is taken inside it, and just for short steps:
    // the callbacks given to RequeueEach lock mutex_ themselves, so it can't be held across the
    // registration.
    std::lock_guard registering(registering_);
    LocalPrinterTable table;
    bool unlisted = false;
    try {
        table = buildTable();
    } catch (const std::exception& e) {
        // The table stays empty after a failure and is stored and registered like any other, so
        // localNameOf finds no printer until a later registration succeeds.
        cannotList(e);
        unlisted = true;
        // A scheduler out of reach may come back, so it is looked for again; a missing or invalid
        // printerPattern starts no timer.
        if (dynamic_cast<const SchedulerUnreachable*>(&e))
            scheduleRecheck();
    }
    {
        std::lock_guard lock(mutex_);
        // Stored before the registration below, since heldByItsQueue and printJob look up the
        // queue's name in it while jobs are being requeued.
        table_ = table;
        unlisted_ = unlisted;
    }
    log().info("Registering {} local printer(s)", table.size());
    try {
        RequeueEach jobs(
            services_.pendingJobs,
            [this](const std::string& id, const std::string& printerId) {
                return heldByItsQueue(id, printerId);
            },
            [this](const std::string& id) {
                std::lock_guard lock(mutex_);
                return refused_.contains(id);
            });
        jobs::RegisterPrinters(services_.db, jobs, entriesOf(table));
    } catch (const std::exception& e) {
        log().error("The local printers could not all be registered: {}", e.what());
    }
}

void LocalPrinter::cannotList(const std::exception& e) const
{
    if (!dynamic_cast<const SchedulerUnreachable*>(&e)) {
        log().error("The local printers cannot be listed: {}", e.what());
        return;
    }
    // Without printers of this kind nothing is missed: the scheduler may simply not run here.
    bool registered = false;
    // Decides just how loudly the failure is logged: an error if a printer of this kind is in the
    // store, else a warning. A store that can't be read counts as having none.
    try {
        registered = store::Query<records::Printer>(services_.db)
                         .filter("deviceType =", std::string(records::device_type::LocalPrinter))
                         .get()
                         .has_value();
    } catch (const std::exception& failure) {
        log().warning("The registered local printers cannot be read: {}", failure.what());
    }
    if (registered)
        log().error("{}; the local printers are registered again once it answers", e.what());
    else
        log().warning("{}; the local printers are registered once it answers", e.what());
}

LocalPrinterTable LocalPrinter::printers() const
{
    std::lock_guard lock(mutex_);
    return table_;
}

// Returns a copy, because a registration may replace the table as soon as the lock is released. It
// takes mutex_, so it must be called without it. No value means that the id is not one of this
// computer's printers, as for a job without a target.
std::optional<std::string> LocalPrinter::localNameOf(const std::string& printerId) const
{
    std::lock_guard lock(mutex_);
    for (const auto& [id, record] : table_)
        if (id == printerId)
            return record.localName;
    return std::nullopt;
}

// Up to kWaitingCallers threads print their job themselves and receive its exceptions. Any further
// caller leaves the job to the worker and returns at once, so a slow scheduler can't tie up an
// unlimited number of threads; the outcome of such a job shows in its status and the log.
void LocalPrinter::deliver(const jobs::JobQueue& job)
{
    // A call that already runs on the worker prints in place: it takes none of the callers' places
    // and does not queue behind itself.
    if (worker_.inPool()) {
        printJob(job);
        return;
    }
    const std::string id = jobId(job);
    enum class Way { Wait, HandOver, HandedOverAlready } way = Way::Wait;
    {
        std::lock_guard lock(mutex_);
        // Compared and counted under one lock, so the limit can't be passed by two callers
        // arriving together.
        if (waitingCallers_ < kWaitingCallers) {
            ++waitingCallers_;
        } else {
            // A job handed over already is printed once, for the target it was given last.
            const auto [it, added] = handedOver_.insert_or_assign(id, job.target.value_or(""));
            // A job handed over for printer A and then for B, before the worker gets to it, has
            // one entry, now B. The second call posts nothing, because the task already posted
            // will read B.
            way = added ? Way::HandOver : Way::HandedOverAlready;
        }
    }
    if (way == Way::HandedOverAlready)
        return;
    if (way == Way::Wait) {
        // Gives the place back from a destructor because printJob reports waits and refusals by
        // throwing; a plain decrement after the call would be skipped and the place lost.
        struct Leave {
            LocalPrinter& printer;
            ~Leave()
            {
                std::lock_guard lock(printer.mutex_);
                --printer.waitingCallers_;
            }
        } leave{*this};
        printJob(job);
        return;
    }
    log().info("Job {} is printed by the local printer's own thread: {} others wait for the "
               "print scheduler",
               id, kWaitingCallers);
    std::weak_ptr<LocalPrinter> self = weak_from_this();
    if (!worker_.post([self, id] {
            if (auto printer = self.lock())
                printer->printHandedOver(id);
        })) {
        std::lock_guard lock(mutex_);
        // An entry left behind would make the next delivery of this job count as handed over
        // already, with no task to print it.
        handedOver_.erase(id);
        throw base::SystemError("the local printer device is shutting down");
    }
}

void LocalPrinter::printHandedOver(const std::string& id)
{
    std::string target;
    {
        std::lock_guard lock(mutex_);
        auto it = handedOver_.find(id);
        if (it == handedOver_.end())
            return;
        target = std::move(it->second);
        // Taken out before the job is read from the store: a delivery arriving from here on makes
        // a new entry and posts its own task, so its target is not lost.
        handedOver_.erase(it);
    }
    // Printed, assigned elsewhere or deleted meanwhile: nothing is left to do here.
    const std::optional<jobs::JobQueue> job = store::getByKeyName<jobs::JobQueue>(services_.db, id);
    if (!job || !job->is(jobs::job_status::Queued) || job->target.value_or("") != target)
        return;
    // Nobody waits for this call, so each failure ends in the log. For a wait or a refusal
    // printJob has already put the reason in the job's status.
    try {
        printJob(*job);
    } catch (const jobs::DeliveryWaits& e) {
        log().warning("Job {} waits for its printer: {}", id, e.what());
    } catch (const jobs::DeliveryRefused& e) {
        log().warning("Job {} was refused by its printer: {}", id, e.what());
    } catch (const std::exception& e) {
        log().error("Job {} was not printed: {}", id, e.what());
    }
}

// A normal return means the job was printed, is held by a stopped queue, or was found at the
// scheduler under its earlier identity. DeliveryWaits means it will be looked at again,
// DeliveryRefused that its document was turned down for good. Call it without mutex_, which it
// takes in short steps.
void LocalPrinter::printJob(const jobs::JobQueue& job)
{
    const std::string id = jobId(job);
    // Set first because the later looks let go of a waiting job whose stored status is not
    // Printing.
    updateStatus(id, "Printing");
    const std::string blobKey = store::blobKeyOf(job.href.value_or("")).value_or("");
    std::optional<std::string> pdf = services_.blobs.read(blobKey);
    {
        // Handed over again: whatever the device waited for, this print is the one it follows.
        std::lock_guard lock(mutex_);
        refused_.erase(id);
        spooled_.erase(id);
    }
    // Refused for now: the job waits, saying why, and is tried again.
    const auto wait = [&](const std::string& reason) {
        updateStatus(id, "Printing", reason);
        {
            std::lock_guard lock(mutex_);
            // The target is kept with the job so that a look can tell when the job has since been
            // assigned to another printer.
            refused_[id] = job.target.value_or("");
        }
        scheduleRecheck();
        // Returned, not thrown, so that the call sites read "throw wait(...)" and visibly end
        // there.
        return jobs::DeliveryWaits(reason);
    };
    const std::optional<std::string> printer = localNameOf(job.target.value_or(""));
    if (!printer)
        throw wait(base::format("the printer {} is not one of this computer's",
                                job.target.value_or("(none)")));
    // The device's own looks find out when it answers again; meanwhile nobody waits on it.
    if (!services_.spooler.answering())
        throw wait(std::string(kSchedulerOutOfReach));
    // Settled before anything is spooled: an earlier attempt may have reached the scheduler
    // although its answer was lost, and sending at once could print the document twice. On
    // Followed the status or the spooled_ entry is already set.
    switch (settleUnanswered(id, job.target.value_or(""), *printer)) {
    case Unanswered::OutOfReach:
        throw wait(std::string(kSchedulerOutOfReach));
    case Unanswered::Followed:
        return;
    case Unanswered::Send:
        break;
    }
    PrintRequest request;
    request.printer = *printer;
    request.docName = job.description.value_or("");
    // Moved into the shared string, so the document is not copied. Without content the field stays
    // unset and the producer is still asked.
    if (pdf)
        request.pdf = std::make_shared<const std::string>(std::move(*pdf));
    SpooledPrint spooled;
    try {
        spooled = PrintProducer(services_.spooler).spool(request);
    } catch (const DocumentRefused& e) {
        updateStatus(id, "Error", e.what());
        throw jobs::DeliveryRefused(e.what());
    } catch (const SchedulerUnreachable& e) {
        log().warning("Job {}: {}", id, e.what());
        // Kept before the job is made to wait, so that the next attempt can ask the scheduler
        // about this identity.
        if (!e.jobUuid().empty())
            rememberUnanswered(id, e.jobUuid());
        // Without a job number there is nothing to follow. Number 0 puts the job in refused_, to
        // be tried again; number 42 puts it in spooled_ and the looks ask about 42.
        if (e.spoolerJob() <= 0)
            throw wait(std::string(kSchedulerOutOfReach));
        // The scheduler may have all of the document: the job is followed there, not sent again.
        updateStatus(id, "Printing", std::string(kSchedulerOutOfReach));
        {
            std::lock_guard lock(mutex_);
            spooled_[id] = {job.target.value_or(""), e.spoolerJob()};
        }
        scheduleRecheck();
        throw jobs::DeliveryWaits(std::string(kSchedulerOutOfReach));
    } catch (const std::exception& e) {
        // Any other failure to spool counts as passing: the job waits with the error's text as its
        // note and is tried again.
        throw wait(e.what());
    }
    // A stopped queue takes the job and holds it: it is not printed until the queue starts.
    if (spooled.spoolerJob > 0 && queueStopped(*printer)) {
        // heldByItsQueue compares the stored note with this same constant after a restart; a job
        // with another note is not taken for one held by its queue.
        updateStatus(id, "Printing", std::string(kQueueStopped));
        // Kept before the job is followed, so that a look that finds it ended forgets it.
        rememberHeld(id, spooled.spoolerJob);
        {
            std::lock_guard lock(mutex_);
            spooled_[id] = {job.target.value_or(""), spooled.spoolerJob};
        }
        scheduleRecheck();
        return;
    }
    // Reached when the queue is not known to be stopped. The job counts as printed once the
    // scheduler has taken it and is not followed any further.
    updateStatus(id, "Printed");
}

namespace {

// Where the identity of a job whose fate at the scheduler is not known is kept across a restart.
std::string unansweredKey(const std::string& id)
{
    return "localprinter-unanswered-" + id;
}

// Where the scheduler's id of the job that a stopped queue holds for a job is kept across a
// restart.
std::string heldKey(const std::string& id)
{
    return "localprinter-held-" + id;
}

} // namespace

// A failed write is just logged, since the document is already in the queue and heldByItsQueue can
// fall back on the job's title.
void LocalPrinter::rememberHeld(const std::string& id, int spoolerJob)
{
    try {
        services_.blobs.write(heldKey(id), std::to_string(spoolerJob));
    } catch (const std::exception& e) {
        log().warning(
            "Job {}: its job in the stopped queue is found by its name after a restart: {}", id,
            e.what());
    }
}

// Also called for followed jobs that never had such a record, hence the check before the removal.
void LocalPrinter::forgetHeld(const std::string& id)
{
    try {
        if (services_.blobs.hasContent(heldKey(id)))
            services_.blobs.remove(heldKey(id));
    } catch (const std::exception& e) {
        log().warning("Job {}: {}", id, e.what());
    }
}

// Reads back the number written by rememberHeld. "42" gives 42; empty text, "0", or a number too
// large for an int gives no value, and heldByItsQueue then goes by the title.
std::optional<int> LocalPrinter::heldJob(const std::string& id)
{
    try {
        if (!services_.blobs.hasContent(heldKey(id)))
            return std::nullopt;
        const std::optional<std::string> kept = services_.blobs.read(heldKey(id));
        int n = 0;
        if (kept &&
            std::from_chars(kept->data(), kept->data() + kept->size(), n).ec == std::errc{} &&
            n > 0)
            return n;
    } catch (const std::exception& e) {
        log().warning("Job {}: {}", id, e.what());
    }
    return std::nullopt;
}

// Memory comes first, so this run can settle the job even when the write fails; the blob serves
// the run after a restart.
void LocalPrinter::rememberUnanswered(const std::string& id, const std::string& uuid)
{
    {
        std::lock_guard lock(mutex_);
        unanswered_[id] = uuid;
    }
    try {
        services_.blobs.write(unansweredKey(id), uuid);
    } catch (const std::exception& e) {
        log().warning("Job {}: its job at the print scheduler is not known after a restart: {}", id,
                      e.what());
    }
}

void LocalPrinter::forgetUnanswered(const std::string& id)
{
    {
        std::lock_guard lock(mutex_);
        // Most jobs never lost their scheduler: without an entry in memory the store is not
        // touched. heldByItsQueue loads a stored identity into memory first, so it is removed here
        // too once settled.
        if (!unanswered_.erase(id))
            return;
    }
    try {
        services_.blobs.remove(unansweredKey(id));
    } catch (const std::exception& e) {
        log().warning("Job {}: {}", id, e.what());
    }
}

// Finds out what became of an attempt whose answer was lost. Send means that no usable job exists
// there, Followed that the scheduler has the whole document, OutOfReach that it can't be asked
// now. The identity is kept on OutOfReach and while the found job still waits; otherwise it is
// forgotten at the end.
LocalPrinter::Unanswered LocalPrinter::settleUnanswered(const std::string& id,
                                                        const std::string& printerId,
                                                        const std::string& localName)
{
    std::string uuid;
    {
        std::lock_guard lock(mutex_);
        auto it = unanswered_.find(id);
        if (it == unanswered_.end())
            return Unanswered::Send;
        uuid = it->second;
    }
    // The job made for it, if any, is told from every other job by the identity it was asked
    // for under: never by its name, which other jobs may share.
    Unanswered outcome = Unanswered::Send;
    try {
        const std::optional<QueuedJob> made = services_.spooler.findJob(localName, uuid);
        if (made && made->state == SpooledJobState::Incomplete) {
            // Without its whole document it never prints: it would only wait in the queue until
            // the scheduler gives it up.
            services_.spooler.cancelJob(made->id);
            log().info("Job {}: job {} of {}, which the print scheduler holds without its whole "
                       "document, is cancelled and the job sent again",
                       id, made->id, localName);
        } else if (made) {
            // The scheduler has all of it: the job is followed there, not sent again.
            log().info("Job {} is job {} of {}", id, made->id, localName);
            outcome = Unanswered::Followed;
            if (made->state == SpooledJobState::Waiting) {
                {
                    std::lock_guard lock(mutex_);
                    spooled_[id] = {printerId, made->id};
                }
                scheduleRecheck();
                return outcome; // still unanswered until it has printed
            }
            // The job has ended by now: anything but Printed is reported as cancelled in the
            // queue.
            if (made->state == SpooledJobState::Printed)
                updateStatus(id, "Printed");
            else
                updateStatus(id, "Error", std::string(kCancelledInQueue));
        }
    } catch (const SchedulerUnreachable& e) {
        log().debug("Job {}: {}", id, e.what());
        return Unanswered::OutOfReach;
    } catch (const std::exception& e) {
        log().warning("Job {}: its job at the print scheduler cannot be looked for, and it is "
                      "sent again: {}",
                      id, e.what());
    }
    forgetUnanswered(id);
    return outcome;
}

// A state that can't be read counts as not stopped, so printJob then reports the job as printed
// and does not follow it.
bool LocalPrinter::queueStopped(const std::string& localName) const
{
    try {
        return services_.spooler.queueState(localName).stopped;
    } catch (const std::exception& e) {
        log().debug("How {} stands is not known: {}", localName, e.what());
        return false;
    }
}

// Covers more than stopped queues: spooled_ also holds jobs whose scheduler went out of reach
// after taking them.
bool LocalPrinter::sitsInStoppedQueue(const std::string& id) const
{
    std::lock_guard lock(mutex_);
    return spooled_.contains(id);
}

// True keeps the job out of the list to be sent again. To recognise a job after a restart it
// restores what memory lost, an entry in unanswered_ or spooled_, so it changes state as well as
// answering. It takes mutex_ itself.
bool LocalPrinter::heldByItsQueue(const std::string& id, const std::string& printerId)
{
    if (sitsInStoppedQueue(id))
        return true;
    const std::optional<jobs::JobQueue> job = store::getByKeyName<jobs::JobQueue>(services_.db, id);
    const std::optional<std::string> queue = localNameOf(printerId);
    if (!job || !queue || !job->is(jobs::job_status::Printing))
        return false;
    // Sent while its scheduler went out of reach, before a restart: what became of it there
    // is asked before it is sent again.
    if (std::optional<std::string> uuid = services_.blobs.hasContent(unansweredKey(id))
                                              ? services_.blobs.read(unansweredKey(id))
                                              : std::nullopt) {
        std::lock_guard lock(mutex_);
        // An identity from this run stays in place over the stored one. The false that follows
        // lets the job be requeued, and printJob then asks about this identity before it sends
        // anything.
        unanswered_.try_emplace(id, std::move(*uuid));
        return false;
    }
    if (jobs::readJobNote(services_.blobs, *job) != kQueueStopped)
        return false;
    std::vector<QueuedJob> inQueue;
    try {
        inQueue = services_.spooler.queueJobs(*queue);
    } catch (const std::exception& e) {
        log().debug("The jobs of {} are not known: {}", *queue, e.what());
        return false;
    }
    // The job is the one this device handed to the queue, by the id the scheduler gave it and
    // its name: other jobs of that name (the same label printed again, another program's) are
    // not it. A job held from before that id was kept is the newest of its name not followed.
    const std::string title = spoolTitle(job->description.value_or(""));
    const std::optional<int> kept = heldJob(id);
    int found = 0;
    {
        // Held over both the search and the new entry, so two jobs with the same title can't both
        // claim one job of the queue.
        std::lock_guard lock(mutex_);
        for (const QueuedJob& q : inQueue) {
            const bool followed = std::any_of(spooled_.begin(), spooled_.end(), [&](const auto& s) {
                return s.second.second == q.id;
            });
            if (q.title != title || followed)
                continue;
            // With jobs 12 and 15 of this title, both unfollowed, a kept number 12 picks 12, and
            // no kept number picks 15, the higher one. Were 15 followed already, 12 would be
            // picked.
            if (kept ? q.id == *kept : q.id > found)
                found = q.id;
        }
        if (found != 0)
            spooled_[id] = {printerId, found};
    }
    // The job is no longer in the queue, so its record is dropped and the job may be sent again.
    if (found == 0) {
        forgetHeld(id);
        return false;
    }
    log().info("Job {} is job {} of the stopped queue {}", id, found, *queue);
    scheduleRecheck();
    return true;
}

// Asks the store, since the job may have been deleted, finished or assigned elsewhere while it
// waited. A job without a target equals no printer id, not even an empty one.
bool LocalPrinter::stillPrinting(const std::string& id, const std::string& printerId) const
{
    const std::optional<jobs::JobQueue> job = store::getByKeyName<jobs::JobQueue>(services_.db, id);
    return job && job->is(jobs::job_status::Printing) && job->target == printerId;
}

std::size_t LocalPrinter::waitingJobs() const
{
    std::lock_guard lock(mutex_);
    return refused_.size() + spooled_.size();
}

// Keeps at most one look pending: recheck_ stays set from here until recheck starts, and calls in
// between change nothing. The timer's callback just posts to the worker, because the look waits
// for the scheduler and would hold up the event loop. Call it without mutex_.
void LocalPrinter::scheduleRecheck()
{
    std::lock_guard lock(mutex_);
    if (recheck_)
        return;
    std::weak_ptr<LocalPrinter> self = weak_from_this();
    recheck_ = services_.loop.callLater(kRecheck, [self] {
        auto printer = self.lock();
        if (!printer)
            return;
        // Weak once more, so a task waiting in the worker's queue does not keep the device alive.
        std::weak_ptr<LocalPrinter> again = printer;
        if (!printer->worker_.post([again] {
                if (auto p = again.lock())
                    p->recheck();
            })) {
            std::lock_guard lock(printer->mutex_);
            // No look will run to clear the handle, and while it is set no other could be
            // scheduled.
            printer->recheck_.reset();
        }
    });
}

// False means that the scheduler is still out of reach and must be looked for again. True lets the
// waiting jobs be looked at: the printers were listed, the device is stopped, or listing failed
// for a reason that another look is not expected to mend.
bool LocalPrinter::registerOnceListed()
{
    {
        std::lock_guard lock(mutex_);
        if (!unlisted_ || status_ != DeviceStatus::Active)
            return true;
    }
    try {
        // A trial whose result is dropped; registerPrinters builds its own table. Registering
        // directly would log the failure and register an empty table at each look.
        buildTable();
    } catch (const SchedulerUnreachable& e) {
        log().debug("The local printers cannot be listed yet: {}", e.what());
        return false;
    } catch (const std::exception& e) {
        log().debug("The local printers cannot be listed yet: {}", e.what());
        return true;
    }
    log().info("The local printers can be listed again");
    registerPrinters();
    return true;
}

void LocalPrinter::recheck()
{
    {
        // The timer that called this look has done its work: a later wait schedules another.
        std::lock_guard lock(mutex_);
        recheck_.reset();
    }
    // A scheduler out of reach at the registration is looked for until it lists its queues.
    bool listed = true;
    try {
        listed = registerOnceListed();
        if (listed)
            lookAtWaitingJobs();
    } catch (const std::exception& e) {
        // The store or the scheduler failed: the jobs wait for the next look.
        log().warning("The waiting jobs could not all be looked at: {}", e.what());
    }
    // While the queues can't be listed both maps may be empty, so this alone has to keep the looks
    // going.
    bool waiting = !listed;
    {
        std::lock_guard lock(mutex_);
        waiting = waiting || !refused_.empty() || !spooled_.empty();
    }
    if (waiting)
        scheduleRecheck();
}

// Works on copies, because the store and the scheduler are asked without the lock and deliveries
// may change the maps meanwhile. Each change therefore goes through letGo, which checks that the
// entry is still the one copied.
void LocalPrinter::lookAtWaitingJobs()
{
    std::map<std::string, std::string> refused;
    std::map<std::string, std::pair<std::string, int>> spooled;
    {
        std::lock_guard lock(mutex_);
        refused = refused_;
        spooled = spooled_;
    }
    // Lets go of a job, unless it was handed over again meanwhile and waits anew.
    const auto letGo = [this](const std::string& id, auto& waits, const auto& as) {
        std::lock_guard lock(mutex_);
        auto it = waits.find(id);
        // If the copy says job 42 and the map now says 43, the job was sent again meanwhile: the
        // newer entry stays and this look leaves it alone.
        if (it == waits.end() || it->second != as)
            return false;
        waits.erase(it);
        return true;
    };
    for (const auto& [id, where] : spooled) {
        const auto& [printerId, spoolerJob] = where;
        if (!stillPrinting(id, printerId)) {
            if (letGo(id, spooled_, where)) {
                forgetUnanswered(id);
                forgetHeld(id);
            }
            continue;
        }
        // Stays Waiting if the question fails for a reason other than reachability, so the job is
        // kept and asked about at the next look.
        SpooledJobState state = SpooledJobState::Waiting;
        try {
            state = services_.spooler.jobState(spoolerJob);
        } catch (const SchedulerUnreachable& e) {
            // Each further question would wait as long: the next look asks again.
            log().debug("Job {} in its queue: {}", id, e.what());
            return;
        } catch (const std::exception& e) {
            log().debug("Job {} in its queue: {}", id, e.what());
        }
        // The entry is removed before anything is reported, so an outcome of the old print can't
        // overwrite the status of a newer one.
        if (state == SpooledJobState::Waiting || !letGo(id, spooled_, where))
            continue;
        forgetUnanswered(id);
        forgetHeld(id);
        if (state == SpooledJobState::Incomplete) {
            // The scheduler lost its document while out of reach: that job never prints, and
            // the job is sent again once its queue accepts.
            try {
                services_.spooler.cancelJob(spoolerJob);
            } catch (const std::exception& e) {
                log().warning("Job {} of {} is left in its queue: {}", spoolerJob, id, e.what());
            }
            log().info("Job {} did not reach its queue whole and is sent again", id);
            std::lock_guard lock(mutex_);
            // Not in the copy taken above, so the next look is the first to try it. emplace leaves
            // an entry that a new delivery made meanwhile.
            refused_.emplace(id, printerId);
        } else if (state == SpooledJobState::Printed) {
            updateStatus(id, "Printed");
        } else {
            updateStatus(id, "Error", std::string(kCancelledInQueue));
        }
    }
    for (const auto& [id, printerId] : refused) {
        if (!stillPrinting(id, printerId)) {
            if (letGo(id, refused_, printerId))
                forgetUnanswered(id);
            continue;
        }
        const std::optional<std::string> queue = localNameOf(printerId);
        if (!queue)
            continue; // not a printer of this computer now: the next registration decides
        try {
            // Accepting is what counts, not running: a stopped queue may still take the job, and
            // printJob then follows it there.
            if (!services_.spooler.queueState(*queue).accepting)
                continue;
        } catch (const SchedulerUnreachable& e) {
            log().debug("How {} stands is not known: {}", *queue, e.what());
            return;
        } catch (const std::exception& e) {
            log().debug("How {} stands is not known: {}", *queue, e.what());
            continue;
        }
        // Let go before the requeue: the new print may enter the job in refused_ again with the
        // same target, and an erase afterwards would remove that new wait.
        if (!letGo(id, refused_, printerId))
            continue;
        log().info("Job {}: its queue {} accepts jobs again", id, *queue);
        try {
            services_.pendingJobs.requeue(id);
        } catch (const std::exception& e) {
            log().warning("Job {} still waits for its printer: {}", id, e.what());
        }
    }
}

// Reports through the application's own /updjob request instead of writing to the store here. An
// empty note is left out of the request, and the response is not looked at.
void LocalPrinter::updateStatus(const std::string& id, const std::string& newStatus,
                                const std::string& note)
{
    web::FormParams report{{"id", id}, {"status", newStatus}};
    if (!note.empty())
        report.emplace_back("note", note);
    services_.app.getResponse("GET", "/updjob", report);
}

// Takes up Queued jobs alone, so the Printing and Printed reports of a running print don't start
// another. Jobs for other printers, or arriving while the device is not Active, are ignored.
void LocalPrinter::jobUpdate(const jobs::JobQueue& job)
{
    if (deviceStatus() != DeviceStatus::Active || !localNameOf(job.target.value_or("")) ||
        job.status.value_or("") != "Queued")
        return;
    std::weak_ptr<LocalPrinter> self = weak_from_this();
    // The task holds its own copy of the job, since the caller's may be gone by the time the
    // worker runs it. The caller doesn't wait, so failures are logged here.
    worker_.post([self, job] {
        auto printer = self.lock();
        if (!printer)
            return;
        try {
            printer->printJob(job);
        } catch (const jobs::DeliveryWaits& e) {
            log().warning("Job {} waits for its printer: {}", jobId(job), e.what());
        } catch (const std::exception& e) {
            log().error("Job {} was not printed: {}", jobId(job), e.what());
        }
    });
}

} // namespace dravo::devices
