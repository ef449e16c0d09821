#include "jobs/job_store.h"

#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "net/mail_outbox.h"
#include "push/pub_sub.h"
#include "records/groups.h"
#include "store/blob_store.h"
#include "store/model.h"
#include "store/query.h"
#include "web/task_queue.h"

namespace dravo::jobs {

namespace {

base::Logger& log()
{
    return base::logger("jobqueue");
}

base::Json textOrNull(const std::optional<std::string>& s)
{
    return s ? base::Json(*s) : base::Json();
}

bool nonEmpty(const std::optional<std::string>& s)
{
    return s && !s->empty();
}

} // namespace

void LocalTargets::setPrinter(std::shared_ptr<JobTarget> device)
{
    std::lock_guard lock(mutex_);
    printer_ = std::move(device);
}

void LocalTargets::setShelfLabels(std::shared_ptr<JobTarget> device)
{
    std::lock_guard lock(mutex_);
    shelfLabels_ = std::move(device);
}

std::shared_ptr<JobTarget> LocalTargets::printer() const
{
    std::lock_guard lock(mutex_);
    return printer_;
}

std::shared_ptr<JobTarget> LocalTargets::shelfLabels() const
{
    std::lock_guard lock(mutex_);
    return shelfLabels_;
}

base::Json jobUpdateMessage(const JobQueue& job)
{
    base::Json msg = base::Json::object();
    msg["op"] = "JobUpdate";
    msg["id"] = textOrNull(job.id);
    msg["description"] = textOrNull(job.description);
    msg["timestamp"] = job.timestamp ? base::Json(job.timestamp->toText()) : base::Json();
    msg["status"] = textOrNull(job.status);
    msg["href"] = textOrNull(job.href);
    msg["size"] = job.size ? base::Json(*job.size) : base::Json();
    msg["preview"] =
        nonEmpty(job.preview) ? base::Json("/imgpreview?jobId=" + job.id.value_or("")) : nullptr;
    msg["target"] = textOrNull(job.target);
    return msg;
}

JobStore::JobStore(const base::Config& config, store::Database& db, store::BlobStore& blobs,
                   push::PubSub& pubSub, web::TaskQueue& tasks, net::MailOutbox& mail,
                   const PrinterLookup& printers, const LocalTargets& devices)
    : config_(config), db_(db), blobs_(blobs), pubSub_(pubSub), tasks_(tasks), mail_(mail),
      printers_(printers), devices_(devices)
{
}

void JobStore::storeJob(JobQueue& job)
{
    {
        std::lock_guard lock(mutex_);
        write(job);
    }
    dispatch(job);
}

std::optional<JobQueue> JobStore::update(std::string_view id, std::optional<JobQueue> record,
                                         const std::function<bool(JobQueue&)>& change)
{
    {
        std::lock_guard lock(mutex_);
        if (!record)
            record = store::getByKeyName<JobQueue>(db_, id);
        if (!record || !change(*record))
            return std::nullopt;
        write(*record);
    }
    dispatch(*record);
    return record;
}

bool JobStore::fillPreview(std::string_view id, const std::string& preview)
{
    std::lock_guard lock(mutex_);
    std::optional<JobQueue> job = store::getByKeyName<JobQueue>(db_, id);
    if (!job || nonEmpty(job->preview))
        return false;
    job->preview = preview;
    write(*job);
    return true;
}

void JobStore::changeJobOwner(const std::string& from, const std::string& to)
{
    for (const JobQueue& job : store::Query<JobQueue>(db_).filter("owner =", from)) {
        update(job.key_name.value_or(""), std::nullopt, [&](JobQueue& current) {
            if (current.is(job_status::Deleted) || current.owner != from)
                return false;
            current.owner = to;
            return true;
        });
    }
}

void JobStore::write(JobQueue& job)
{
    // A purged job's blobs are gone; its record goes now, so that no later change of the job
    // can bring it back, and the announcement follows.
    if (job.is(job_status::Purged))
        store::remove(db_, job);
    else
        store::put(db_, job);
}

void JobStore::dispatch(JobQueue& job)
{
    // The record is stored before the task is queued, so the task always finds it. Every task
    // runs in this process: `server.producer` names no other server to run it on.
    if (job.is(job_status::New))
        tasks_.add("/produce", {{"id", job.id.value_or("")}}, "creation");

    const base::Json message = jobUpdateMessage(job);
    announce(job, message);

    if (!nonEmpty(job.target))
        return;
    if (job.is(job_status::Queued))
        deliverToPrinter(job, message);
    else if (job.is(job_status::QueuedEsl))
        deliverToShelfLabels(job, message);
}

void JobStore::announce(const JobQueue& job, const base::Json& message)
{
    // A job without an owner belongs to nobody, so nobody is told; an owner that is a group
    // also reaches each member, once per membership.
    if (!job.owner)
        return;
    pubSub_.publish(getChannelName(config_, *job.owner), message);
    for (const auto& [userId, membership] : records::getGroupMembers(db_, *job.owner))
        pubSub_.publish(getChannelName(config_, userId), message);
}

void JobStore::deliverToPrinter(JobQueue& job, const base::Json& message)
{
    const std::optional<PrinterAddress> printer = printers_.findPrinter(*job.target);
    const std::string kind = printer ? printer->deviceType.value_or("") : "";
    if (kind == "printserver") {
        // A print server listens on its printer id itself, not on a hashed name.
        pubSub_.publish(*job.target, message);
    } else if (kind == "localprinter") {
        if (std::shared_ptr<JobTarget> device = devices_.printer())
            device->deliver(job);
    } else if (kind == "eprint") {
        const MailOutcome outcome = mailToPrinter(job, *printer);
        if (outcome == MailOutcome::Failed || outcome == MailOutcome::Busy)
            retryMail();
    } else {
        // Printer registration and a print server's restart list both take up jobs that are
        // still "Queued", so the job waits for a printer that can take it.
        log().debug("Job {} waits: no printer {} to deliver to", job.id.value_or(""), *job.target);
    }
}

JobStore::MailOutcome JobStore::mailQueued(std::string_view id)
{
    std::optional<JobQueue> job;
    {
        std::lock_guard lock(mutex_);
        job = store::getByKeyName<JobQueue>(db_, id);
    }
    if (!job || !job->is(job_status::Queued) || !nonEmpty(job->target))
        return MailOutcome::NotDue;
    const std::optional<PrinterAddress> printer = printers_.findPrinter(*job->target);
    if (!printer || printer->deviceType != "eprint")
        return MailOutcome::NotDue;
    return mailToPrinter(*job, *printer);
}

void JobStore::onMailFailure(std::function<void()> retry)
{
    std::lock_guard lock(hooksMutex_);
    mailFailed_ = std::move(retry);
}

void JobStore::retryMail()
{
    std::function<void()> retry;
    {
        std::lock_guard lock(hooksMutex_);
        retry = mailFailed_;
    }
    if (retry)
        retry();
}

void JobStore::onProductionWaiting(std::function<void(const std::string&)> wait)
{
    std::lock_guard lock(hooksMutex_);
    productionWaits_ = std::move(wait);
}

bool JobStore::waitForSpace(const std::string& id)
{
    std::function<void(const std::string&)> wait;
    {
        std::lock_guard lock(hooksMutex_);
        wait = productionWaits_;
    }
    if (!wait)
        return false;
    wait(id);
    return true;
}

JobStore::MailOutcome JobStore::mailToPrinter(JobQueue& job, const PrinterAddress& printer)
{
    // One thread at a time mails a job, and it reads the record only once it holds the claim:
    // a job that another thread has mailed is "Printed" by then, since the claim is released
    // only after that write. So no job is mailed twice, whoever else delivers it.
    const std::string id = job.id.value_or("");
    const JobClaims::Claim claim(mailing_, id);
    if (!claim.held())
        return MailOutcome::Busy;
    std::optional<JobQueue> current;
    {
        std::lock_guard lock(mutex_);
        current = store::getByKeyName<JobQueue>(db_, id);
    }
    // Printed, deleted or given another printer since the caller read it.
    if (!current || !current->is(job_status::Queued) || current->target != job.target)
        return MailOutcome::NotDue;

    const std::optional<std::string> key = store::blobKeyOf(current->href.value_or(""));
    if (!key)
        throw base::ValueError("Job " + id + " has no PDF to mail");
    std::optional<std::string> pdf = blobs_.read(*key);
    if (!pdf)
        throw base::KeyError("Job " + id + " has lost its PDF");

    net::MailMessage mail;
    mail.sender = config_.text("mail.fromAddr");
    if (nonEmpty(printer.deviceAddress))
        mail.to.push_back(*printer.deviceAddress);
    mail.subject = "QLX Kelvora";
    mail.body = "This email contains a PDF to be printed.";
    mail.attachments.push_back({"label.pdf", std::move(*pdf), "application/pdf"});
    // The job is printed only once the mail server has taken its mail: a mail still waiting in
    // this process would be lost with it, and a failed delivery would be reported as printed.
    // A job whose mail could not be sent stays "Queued" for the mail retry.
    try {
        mail_.deliver(mail);
    } catch (const std::exception&) {
        log().exception("Job {} stays queued: its mail to printer {} failed", id,
                        printer.deviceAddress.value_or(""));
        return MailOutcome::Failed;
    }
    // Whatever changed meanwhile stays: a job deleted or given another printer while its mail
    // was under way keeps that.
    const std::optional<JobQueue> printed = update(id, std::nullopt, [&](JobQueue& now) {
        if (!now.is(job_status::Queued) || now.target != job.target)
            return false;
        now.status = std::string(job_status::Printed);
        return true;
    });
    if (printed)
        job = *printed;
    return MailOutcome::Sent;
}

void JobStore::deliverToShelfLabels(const JobQueue& job, const base::Json& message)
{
    pubSub_.publish(*job.target, message);
    if (std::shared_ptr<JobTarget> device = devices_.shelfLabels())
        device->deliver(job);
}

} // namespace dravo::jobs
