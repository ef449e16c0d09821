/*
 * Feeds one printing line with label data and counts what it made. `getLabelSize` loads the
 * master's value set into `masterRecord_`, `getData` has a worker fetch the page from the
 * pre-production and convert it, `getProduced` counts the label in the loaded copy, and
 * `updateMaster` stores that count. The load must come first: without a record `getData` yields
 * nothing and the counting calls throw KeyError. `mutex_` guards the loaded copy and the
 * converter, while `productionMutex_` keeps productions one after the other.
 */
#include "production/producer.h"

#include "base/config.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/log.h"
#include "net/thread_pool.h"
#include "pdf/integrated_converter.h"
#include "production/label_producer.h"
#include "production/master_files.h"
#include "production/master_labels.h"
#include "production/master_producer.h"
#include "production/vision_handlers.h"

#include <cmath>

namespace dravo::production {

namespace {

using base::Json;

base::Logger& log()
{
    return base::logger("producer");
}

/// The "$version" of a value set; nothing when it has none.
std::optional<std::string> versionIn(const Json& values)
{
    // A missing version and a null one are the same. A version that is no text is compared by its
    // JSON form: the number 3 becomes "3".
    const Json* version = values.find("$version");
    if (!version || version->isNull())
        return std::nullopt;
    return version->isText() ? version->text() : base::toJson(*version);
}

/// The `_labelNo` of a value set, when it has a readable one.
std::optional<std::int64_t> storedLabelNumber(const std::optional<Json>& record)
{
    const Json* number = record ? record->find("_labelNo") : nullptr;
    if (!number)
        return std::nullopt;
    try {
        return rangeNumber(*number);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

/// The number of the label that the value set makes next. A missing or unreadable `_labelNo`
/// (a store of the master drops it) counts as label 1 everywhere: for making the label, for
/// the camera's description of it and for counting it made, so that the label after it is
/// label 2.
std::int64_t labelNumber(const std::optional<Json>& record)
{
    return storedLabelNumber(record).value_or(1);
}

} // namespace

// Registration and timer wait until a shared pointer owns the producer, because weak references to
// it work only then. Both need a `passive` callback: without one, `intervall` has no effect. The
// producer's address is the owner tag by which `terminate` removes the registration.
std::shared_ptr<Producer> Producer::create(const ProducerDeps& deps, std::string master,
                                           StatusCallback updateStatus, ChangeCallback passive,
                                           Json producerParms, double intervall)
{
    std::shared_ptr<Producer> producer(new Producer(deps, std::move(master),
                                                    std::move(updateStatus), std::move(passive),
                                                    std::move(producerParms), intervall));
    if (producer->notifyHandler_) {
        std::weak_ptr<Producer> weak = producer;
        deps.masters.masterSetNotify(
            producer->master_,
            [weak](const Json& values) {
                if (auto self = weak.lock())
                    self->notify(values);
            },
            producer.get());
        if (intervall != 0)
            producer->arm(firstDelay(intervall, deps.clock()));
    }
    return producer;
}

Producer::Producer(const ProducerDeps& deps, std::string master, StatusCallback updateStatus,
                   ChangeCallback passive, Json producerParms, double intervall)
    : deps_(deps), master_(std::move(master)), updateStatus_(std::move(updateStatus)),
      notifyHandler_(std::move(passive)), producerParms_(std::move(producerParms)),
      intervall_(intervall)
{
    if (deps_.makeConverter) {
        converter_ = std::make_shared<PageConverter>(deps_.makeConverter());
    } else {
        auto integrated = std::make_shared<pdf::IntegratedConverter>(&deps_.loop);
        converter_ = std::make_shared<PageConverter>(
            [integrated](const Json& args) { return integrated->convert(args); });
    }
}

Producer::~Producer()
{
    if (callLaterObj_)
        callLaterObj_->cancel();
}

// Seconds until the next multiple of `intervall`, counted from midnight UTC. At 10:00 with 28800
// (8 hours), 36000 mod 28800 is 7200, which leaves 21600: the first round is at 16:00. Exactly on
// a multiple, a whole `intervall` is waited.
double Producer::firstDelay(double intervall, std::chrono::system_clock::time_point now)
{
    const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    // The epoch is a midnight UTC, and days have no leap seconds in this count.
    const double sinceMidnight = std::fmod(seconds, 86400.0);
    const double delay = intervall - std::fmod(sinceMidnight, intervall);
    return delay <= 0 ? intervall : delay;
}

void Producer::arm(double delay)
{
    std::weak_ptr<Producer> weak = weak_from_this();
    callLaterObj_ =
        deps_.loop.callLater(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(delay)),
                             [weak] {
                                 if (auto self = weak.lock())
                                     self->intervallHandler();
                             });
}

std::optional<Json> Producer::masterRecord() const
{
    std::lock_guard lock(mutex_);
    return masterRecord_;
}

std::optional<Json> Producer::getLabelSize()
{
    // Replaces the loaded copy whole: a count from `getProduced` that `updateMaster` has not
    // stored is gone after this.
    std::optional<Json> record = deps_.masters.masterGet(master_);
    {
        std::lock_guard lock(mutex_);
        masterRecord_ = record;
    }
    if (!record)
        throw base::KeyError("no master " + master_);
    const std::optional<std::string> version = versionIn(*record);
    // `versionSeen_` tells the first call apart from a set without a version, as `curVersion_` is
    // empty for both.
    if (!versionSeen_ || curVersion_ != version) {
        log().debug("curVersion {} != masterRecord {}", curVersion_.value_or("None"),
                    version.value_or("None"));
        if (nextLabel_) {
            nextLabel_->cancel();
            nextLabel_.reset();
        }
        curVersion_ = version;
        versionSeen_ = true;
    }
    if (const Json* size = record->find("labelSize")) {
        log().debug("labelSize {}", base::toJson(*size));
        return *size;
    }
    log().debug("Nothing active {}", base::toJson(*record));
    return std::nullopt;
}

std::int64_t Producer::currentLabelNo() const
{
    std::lock_guard lock(mutex_);
    return labelNumber(masterRecord_);
}

// With label 7 wanted and 7 made ahead, that one is handed out and, with `pipeline`, 8 is started.
// If 8 is ahead while 7 is still wanted, it is cancelled and 7 is made afresh. The number moves on
// only through `getProduced` or a new load.
net::Deferred<PrintData> Producer::getData(bool pipeline, Json kw)
{
    const std::int64_t wanted = currentLabelNo();
    if (nextLabel_) {
        // What was made ahead serves only the number it was made for.
        if (nextLabelNo_ == wanted) {
            net::Deferred<PrintData> taken = *nextLabel_;
            nextLabel_.reset();
            if (pipeline)
                startAhead(wanted + 1, kw);
            return taken;
        }
        nextLabel_->cancel();
        nextLabel_.reset();
    }
    net::Deferred<PrintData> result = doStart(wanted, kw);
    kw_ = kw;
    if (pipeline) {
        std::weak_ptr<Producer> weak = weak_from_this();
        result.then([weak, wanted](const PrintData&) {
            // The label ahead starts only after the current one is there. A call in the meantime
            // may have started its own, which must not be overwritten.
            if (auto self = weak.lock())
                if (!self->terminated_ && !self->nextLabel_)
                    self->startAhead(wanted + 1, self->kw_);
        });
    }
    return result;
}

void Producer::startAhead(std::int64_t labelNo, const Json& kw)
{
    nextLabel_ = doStart(labelNo, kw);
    nextLabelNo_ = labelNo;
}

// `producerParms_` override the master's values, and `_labelNo` is set last so that they cannot
// override the number. An exception in the worker reaches the caller as an empty result; its
// reason is only in the log.
net::Deferred<PrintData> Producer::doStart(std::int64_t labelNo, const Json& kw)
{
    net::Deferred<PrintData> result(deps_.loop);
    // The working copy is taken now, from the record this request saw.
    std::optional<Json> working = masterRecord();
    if (working && working->isObject()) {
        if (producerParms_.isObject())
            for (const auto& [key, value] : producerParms_.members())
                (*working)[key] = value;
        (*working)["_labelNo"] = Json(labelNo);
    }
    // A strong reference: the producer lives until the job has resolved its result.
    auto self = shared_from_this();
    const bool posted = deps_.workers.post([self, result, working, kw] {
        PrintData data;
        try {
            if (!working)
                throw base::KeyError("no master " + self->master_);
            data = self->produceData(*working, kw);
        } catch (const std::exception& error) {
            log().error("Production of {} failed: {}", self->master_, error.what());
        }
        result.resolve(std::move(data));
    });
    // No worker will run the job, so the result is settled here; otherwise whoever waits for it
    // would never hear.
    if (!posted)
        result.resolve(std::nullopt);
    return result;
}

PrintData Producer::produceData(const Json& working, const Json& kw)
{
    // One production after the other: the one ahead never discards the file that the
    // current one has yet to read.
    std::lock_guard production(productionMutex_);
    Json copy = working;
    log().debug("Starting {}", base::toJson(copy.at("_labelNo")));
    const PreProducedPage page = deps_.preProduction.masterGetPdfPath(copy);
    {
        // The range goes into the producer's copy only while it is still the one produced
        // from: a copy of newer values must not name a file of older ones.
        std::lock_guard lock(mutex_);
        if (masterRecord_ && masterRecord_->isObject() &&
            versionIn(*masterRecord_) == versionIn(copy)) {
            Json& record = *masterRecord_;
            if (page.path)
                record["$pdf"] = *page.path;
            else
                record.members().erase("$pdf");
            const Json* start = copy.find("$pdfStart");
            const Json* end = copy.find("$pdfEnd");
            record["$pdfStart"] = start ? *start : Json(0);
            record["$pdfEnd"] = end ? *end : Json(0);
        }
    }
    log().debug("Got file + page {} {}", page.path.value_or(""), page.page);
    if (!page.path || page.path->empty())
        return std::nullopt;
    std::shared_ptr<PageConverter> converter;
    {
        // An own reference, taken under the lock: `terminate` may drop `converter_` during the
        // conversion, which runs without `mutex_`.
        std::lock_guard lock(mutex_);
        converter = converter_;
    }
    if (!converter)
        throw base::ValueError("the producer has ended");
    Json args = Json::object();
    args["pdf"] = *page.path;
    args["version"] = *page.path;
    args["page"] = page.page;
    args["noauto"] = "1";
    if (kw.isObject())
        for (const auto& [key, value] : kw.members()) {
            // The caller's settings may add to the ones above but not replace them, or a page
            // other than the one found could be converted.
            if (args.find(key))
                throw base::TypeError("repeated conversion setting " + key);
            args[key] = value;
        }
    std::string data = (*converter)(args);
    log().debug("Print data {}", data.size());
    return data;
}

// Counts one label as made and returns the items produced so far. With `_labelNo` 5 and `_content`
// 12, `visionSet` gets the set with 5, the loaded copy moves on to 6 and the result is 5 * 12 =
// 60. An unreadable `_content` counts as 1. The new number stays in the copy until `updateMaster`
// stores it.
std::int64_t Producer::getProduced()
{
    std::lock_guard lock(mutex_);
    if (!masterRecord_)
        throw base::KeyError("no master " + master_);
    if (!storedLabelNumber(masterRecord_) && masterRecord_->isObject()) {
        Json made = *masterRecord_;
        made["_labelNo"] = Json(1);
        visionSet(deps_.cache, master_, made);
    } else {
        visionSet(deps_.cache, master_, *masterRecord_);
    }
    const std::int64_t labelNo = labelNumber(masterRecord_) + 1;
    (*masterRecord_)["_labelNo"] = Json(labelNo);
    std::int64_t items = 1;
    if (const Json* content = masterRecord_->find("_content")) {
        try {
            items = truncatedInteger(*content);
        } catch (const std::exception&) {
            items = 1;
        }
    }
    return (labelNo - 1) * items;
}

// Works on a copy, so `mutex_` is free during the store and the callback. The status is sent even
// when the store is refused, with this producer's own number.
void Producer::updateMaster()
{
    const std::optional<Json> record = masterRecord();
    if (!record)
        throw base::KeyError("no master " + master_);
    // A store since the read wins: the old copy is not written over it.
    if (!deps_.masters.masterSet(master_, *record))
        log().debug("Master {} changed meanwhile: label number not stored", master_);
    const Json* labelNo = record->find("_labelNo");
    Json event = Json::object();
    event["_labelNo"] = labelNo ? *labelNo : Json();
    updateStatus_(event);
}

// The flag goes first, so that a label finishing later starts none ahead. A second call throws
// ValueError at the missing converter; a production that reaches its conversion after the end
// fails too and gives an empty result.
void Producer::terminate()
{
    terminated_ = true;
    if (callLaterObj_) {
        callLaterObj_->cancel();
        callLaterObj_.reset();
    }
    deps_.masters.masterRemoveNotify(master_, this);
    std::lock_guard lock(mutex_);
    if (!converter_)
        throw base::ValueError("the producer has already ended");
    converter_.reset();
}

// Runs the handler from the loop instead of inside the call that reports the change, with its own
// copy of the values.
void Producer::notify(const Json& values)
{
    std::weak_ptr<Producer> weak = weak_from_this();
    deps_.loop.post([weak, values] {
        if (auto self = weak.lock())
            if (self->notifyHandler_)
                self->notifyHandler_(values);
    });
}

void Producer::intervallHandler()
{
    // Armed first, so that a failure below does not end the series of rounds.
    arm(intervall_);
    const std::string prefix = deps_.config.text("server.tempPrefix");
    const Json values = deps_.masters.update(
        master_,
        [&](Json& current) {
            // With a new version, changes worked out from the old set are refused, such as a count
            // or the range of a run under way, and the next `getLabelSize` cancels the label
            // ahead.
            current["$version"] = base::uuid4();
            // The labels in the file were drawn from the values before this change; without the
            // key, the next request starts a new run.
            if (const Json* pdf = current.find("$pdf")) {
                if (pdf->isText() && removePreProductionFile(pdf->text(), prefix))
                    log().debug("Deleted {}", pdf->text());
                current.members().erase("$pdf");
            }
            current["labelCountInterval"] = 0;
        },
        true);
    if (notifyHandler_)
        notifyHandler_(values);
}

} // namespace dravo::production
