#include "jobs/job_store.h"

#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "jobs/job_note.h"
#include "net/mail_outbox.h"
#include "push/pub_sub.h"
#include "records/groups.h"
#include "store/blob_store.h"
#include "store/model.h"
#include "store/query.h"
#include "web/request_handler.h"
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
    if (nonEmpty(job.note))
        msg["note"] = *job.note;
    return msg;
}

JobStore::JobStore(const base::Config& config, store::Database& db, store::BlobStore& blobs,
                   push::PubSub& pubSub, web::TaskQueue& tasks, net::MailOutbox& mail,
                   const PrinterLookup& printers, const LocalTargets& devices)
    : config_(config), db_(db), blobs_(blobs), pubSub_(pubSub), tasks_(tasks), mail_(mail),
      printers_(printers), devices_(devices), commits_(db)
{
}

std::int64_t jobBytes(store::BlobStore& blobs, const JobQueue& job)
{
    // The pass over the store (`VisitorSpace`) counts a job the same way.
    const auto size = [](const std::optional<std::string>& text) {
        return static_cast<std::int64_t>(text.value_or("").size());
    };
    std::int64_t bytes = designs::kRecordBytes + 3 * size(job.key_name) + 2 * size(job.id) +
                         2 * size(job.href) + size(job.description) + 2 * size(job.status) +
                         2 * size(job.owner) + 2 * size(job.source) + size(job.format) +
                         2 * size(job.storage) + 2 * size(job.target) + size(job.jobParms) +
                         size(job.preview) + 2 * size(job.meta);
    for (const std::optional<std::string>* key : {&job.source, &job.storage, &job.meta})
        if (nonEmpty(*key))
            if (const std::optional<store::BlobInfo> blob = blobs.info(**key))
                bytes += designs::VisitorSpace::blobBytes(*blob);
    return bytes;
}

designs::VisitorSpace::Charge JobStore::prepay(std::string_view owner, std::int64_t bytes)
{
    if (!visitors_ || !designs::isTmpIdentity(owner))
        return {};
    return visitors_->chargeJobs(bytes, true);
}

JobStore::Held JobStore::heldBy(const std::optional<JobQueue>& stored)
{
    Held held;
    if (!visitors_ || !stored)
        return held;
    held.stored = true;
    held.visitors = designs::isTmpIdentity(stored->owner.value_or(""));
    if (held.visitors)
        held.bytes = jobBytes(blobs_, *stored);
    return held;
}

JobStore::Held JobStore::heldBy(std::string_view id)
{
    if (!visitors_)
        return {};
    return heldBy(store::getByKeyName<JobQueue>(db_, id));
}

void JobStore::storeJob(JobQueue& job, designs::VisitorSpace::Charge* prepaid)
{
    // The note goes out with the job's message; a caller that read the record has not read it.
    if (!job.note)
        job.note = readJobNote(blobs_, job);
    Audience audience;
    commits_.run([&] {
        designs::VisitorSpace::Charge charged =
            write(job, heldBy(job.key_name.value_or("")), prepaid);
        audience = audienceOf(job);
        // Last, so that the change counts only with a work that stands.
        charged.keep();
        if (prepaid)
            prepaid->keep();
    });
    dispatch(job, audience);
}

std::optional<JobQueue> JobStore::update(std::string_view id, std::optional<JobQueue> record,
                                         const std::function<bool(JobQueue&)>& change,
                                         designs::VisitorSpace::Charge* prepaid)
{
    // The load and the write are one work of one transaction: no other thread's write comes
    // between them.
    bool changed = false;
    Audience audience;
    commits_.run([&] {
        // What the job held before `change` alters it or removes its blobs.
        Held before;
        if (!record) {
            record = store::getByKeyName<JobQueue>(db_, id);
            before = heldBy(record);
        } else {
            before = heldBy(record->key_name ? std::string_view(*record->key_name) : id);
        }
        if (!record)
            return;
        record->note = readJobNote(blobs_, *record);
        const std::optional<std::string> status = record->status;
        const std::optional<std::string> note = record->note;
        if (!change(*record))
            return;
        // A printer's note says why the job stood where it stood: it goes when the job moves on.
        std::optional<std::string> newNote = record->note;
        if (record->status != status && newNote == note)
            newNote.reset();
        std::optional<std::string> replaced;
        if (record->is(job_status::Purged))
            record->note.reset(); // its metadata blob went with the others
        else if (newNote != note)
            replaced = keepJobNote(blobs_, *record, newNote);
        designs::VisitorSpace::Charge charged = write(*record, before, prepaid);
        if (replaced)
            blobs_.remove(*replaced);
        audience = audienceOf(*record);
        changed = true;
        charged.keep();
        if (prepaid)
            prepaid->keep();
    });
    if (!changed)
        return std::nullopt;
    dispatch(*record, audience);
    return record;
}

bool JobStore::fillPreview(std::string_view id, const std::string& preview)
{
    bool filled = false;
    commits_.run([&] {
        std::optional<JobQueue> job = store::getByKeyName<JobQueue>(db_, id);
        if (!job || nonEmpty(job->preview))
            return;
        const Held before = heldBy(job);
        job->preview = preview;
        // A preview is drawn again whenever it is asked for: a visitor's that would pass the
        // visitors' space is not kept.
        designs::VisitorSpace::Charge paid;
        if (before.visitors) {
            try {
                paid = visitors_->chargeJobs(jobBytes(blobs_, *job) - before.bytes, true);
            } catch (const web::OutOfRoom&) {
                log().debug("The preview of job {} is not kept: the visitors' space is full", id);
                return;
            }
        }
        write(*job, before, &paid).keep();
        paid.keep();
        filled = true;
    });
    return filled;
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

designs::VisitorSpace::Charge JobStore::write(JobQueue& job, const Held& before,
                                              const designs::VisitorSpace::Charge* prepaid)
{
    designs::VisitorSpace::Charge charged;
    const bool visitors =
        visitors_ && !job.is(job_status::Purged) && designs::isTmpIdentity(job.owner.value_or(""));
    // What was prepaid for a job that has passed to a user meanwhile is given back here.
    if (visitors || before.visitors || (prepaid && prepaid->bytes() != 0)) {
        const std::int64_t after = visitors ? jobBytes(blobs_, job) : 0;
        // Only a visitor's new job may be refused: one accepted is produced and followed.
        charged = visitors_->chargeJobs(after - before.bytes - (prepaid ? prepaid->bytes() : 0),
                                        visitors && !before.stored);
    }
    // A purged job's blobs are gone; its record goes now, so that no later change of the job
    // can bring it back, and the announcement follows.
    if (job.is(job_status::Purged))
        store::remove(db_, job);
    else
        store::put(db_, job);
    return charged;
}

JobStore::Audience JobStore::audienceOf(const JobQueue& job)
{
    // Read in the transaction of the write, so that it waits for no commit of its own. A
    // failure reaches the caller once the owner has been told, as it would after the write.
    Audience audience;
    if (!job.owner)
        return audience;
    try {
        for (const auto& [userId, membership] : records::getGroupMembers(db_, *job.owner))
            audience.members.push_back(userId);
    } catch (...) {
        audience.failure = std::current_exception();
    }
    return audience;
}

void JobStore::dispatch(JobQueue& job, const Audience& audience)
{
    // The record is stored before the step is queued, so the step always finds it.
    if (job.is(job_status::New))
        queueProduction(job.id.value_or(""));

    const base::Json message = jobUpdateMessage(job);
    announce(job, audience, message);
    deliver(job, message);
}

void JobStore::onNewJob(std::function<void(const std::string&)> produce)
{
    setHook(produce_, std::move(produce));
}

void JobStore::queueProduction(const std::string& id)
{
    std::function<void(const std::string&)> produce = hook(produce_);
    // Every production runs in this process: `server.producer` names no other server for it.
    if (produce)
        tasks_.addStep("produce", [produce = std::move(produce), id] { produce(id); });
    else
        log().warning("Job {} stays \"New\": this server produces no jobs", id);
}

void JobStore::announce(const JobQueue& job, const Audience& audience, const base::Json& message)
{
    // A job without an owner belongs to nobody, so nobody is told; an owner that is a group
    // also reaches each member, once per membership.
    if (!job.owner)
        return;
    pubSub_.publish(getChannelName(config_, *job.owner), message);
    if (audience.failure)
        std::rethrow_exception(audience.failure);
    for (const std::string& userId : audience.members)
        pubSub_.publish(getChannelName(config_, userId), message);
}

void JobStore::deliver(JobQueue& job, const base::Json& message)
{
    const Delivery way = deliveryOf(job, printers_);
    if (std::holds_alternative<delivery::PrintServer>(way)) {
        // A print server listens on its printer id itself, not on a hashed name.
        pubSub_.publish(*job.target, message);
    } else if (std::holds_alternative<delivery::LocalPrinter>(way)) {
        if (std::shared_ptr<JobTarget> device = devices_.printer())
            device->deliver(job);
    } else if (const auto* mail = std::get_if<delivery::MailPrinter>(&way)) {
        const MailOutcome outcome = mailToPrinter(job, mail->printer);
        if (outcome == MailOutcome::Failed || outcome == MailOutcome::Busy)
            retryMail();
    } else if (std::holds_alternative<delivery::ShelfLabels>(way)) {
        deliverToShelfLabels(job, message);
    } else if (std::holds_alternative<delivery::Waits>(way)) {
        // Printer registration and a print server's restart list both take up jobs that are
        // still "Queued", so the job waits for a printer that can take it.
        log().debug("Job {} waits: no printer {} to deliver to", job.id.value_or(""), *job.target);
    }
}

JobStore::MailOutcome JobStore::mailQueued(std::string_view id)
{
    std::optional<JobQueue> job = store::getByKeyName<JobQueue>(db_, id);
    if (!job)
        return MailOutcome::NotDue;
    const Delivery way = deliveryOf(*job, printers_);
    const auto* mail = std::get_if<delivery::MailPrinter>(&way);
    if (!mail)
        return MailOutcome::NotDue;
    return mailToPrinter(*job, mail->printer);
}

void JobStore::onMailFailure(std::function<void()> retry)
{
    setHook(mailFailed_, std::move(retry));
}

void JobStore::retryMail()
{
    if (std::function<void()> retry = hook(mailFailed_))
        retry();
}

void JobStore::onProductionWaiting(std::function<void(const std::string&)> wait)
{
    setHook(productionWaits_, std::move(wait));
}

bool JobStore::waitForSpace(const std::string& id)
{
    std::function<void(const std::string&)> wait = hook(productionWaits_);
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
    const std::optional<JobQueue> current = store::getByKeyName<JobQueue>(db_, id);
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
