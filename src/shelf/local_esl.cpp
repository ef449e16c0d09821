#include "shelf/local_esl.h"

#include "base/error.h"
#include "base/log.h"
#include "net/event_loop.h"
#include "shelf/esl_sender.h"
#include "shelf/sender_files.h"
#include "store/blob_store.h"
#include "web/application.h"

namespace dravo::shelf {

namespace {

base::Logger& log()
{
    return base::logger("esl");
}

/// A failed query or status report: the worker waits for the next wake-up instead of asking
/// again at once.
class QueueUnreachable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace

LocalESL::LocalESL(const Services& services, base::Json ports, Delays delays)
    : services_(services), ports_(std::move(ports)), delays_(delays)
{
}

LocalESL::~LocalESL()
{
    std::shared_ptr<net::TimerHandle> start;
    {
        std::lock_guard lock(mutex_);
        start = std::move(start_);
    }
    if (start)
        start->cancel();
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

void LocalESL::scheduleStart(net::EventLoop& loop)
{
    std::weak_ptr<LocalESL> self = weak_from_this();
    auto timer = loop.callLater(delays_.firstStart, [self] {
        const std::shared_ptr<LocalESL> device = self.lock();
        if (device)
            device->start(false);
    });
    std::lock_guard lock(mutex_);
    start_ = std::move(timer);
}

devices::DeviceStatus LocalESL::deviceStatus() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

bool LocalESL::active() const
{
    return deviceStatus() == devices::DeviceStatus::Active;
}

void LocalESL::startDevice()
{
    start(true);
}

void LocalESL::start(bool afterStop)
{
    std::jthread finished;
    {
        std::lock_guard lock(mutex_);
        if (status_ != devices::DeviceStatus::Init &&
            !(afterStop && status_ == devices::DeviceStatus::Stopped))
            return;
        status_ = devices::DeviceStatus::Active;
        finished = std::move(worker_);
        worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    // A worker that reported "Stopped" has nothing left to do but return.
    if (finished.joinable())
        finished.join();
}

void LocalESL::stopDevice()
{
    std::lock_guard lock(mutex_);
    if (status_ == devices::DeviceStatus::Init || status_ == devices::DeviceStatus::Stopped) {
        status_ = devices::DeviceStatus::Stopped;
        return;
    }
    status_ = devices::DeviceStatus::Stopping;
    triggered_ = true;
    wake_.notify_all();
}

void LocalESL::newJob()
{
    std::lock_guard lock(mutex_);
    triggered_ = true;
    wake_.notify_all();
}

bool LocalESL::waitForTrigger(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    if (!wake_.wait(lock, stop, [this] { return triggered_; }))
        return false;
    triggered_ = false;
    return true;
}

void LocalESL::run(std::stop_token stop)
{
    std::unique_ptr<ESLSender> sender;
    while (active() && !stop.stop_requested()) {
        std::optional<Offer> job;
        try {
            job = firstJob();
            if (job && active())
                sendJob(*job, sender, stop);
        } catch (const SendCancelled&) {
            break;
        } catch (const QueueUnreachable& e) {
            log().error("Shelf-label device: {}", e.what());
            job.reset();
        }
        if (!job) {
            if (sender) {
                sender->close();
                sender.reset();
            }
            if (!waitForTrigger(stop))
                break;
        }
    }
    if (sender)
        sender->close();
    std::lock_guard lock(mutex_);
    status_ = devices::DeviceStatus::Stopped;
}

std::optional<LocalESL::Offer> LocalESL::firstJob()
{
    const net::HttpResponse answer =
        services_.app.getResponse("GET", "/getFirstESL", {{"runId", services_.runId}});
    base::Json offer;
    try {
        if (answer.status != 200)
            throw base::ValueError("status " + std::to_string(answer.status));
        offer = base::parseJson(answer.body);
        if (!offer.isObject())
            throw base::TypeError("no object");
        if (offer.size() == 0)
            return std::nullopt;
        return Offer{offer.at("id").text(), offer.at("href").text()};
    } catch (const std::exception& e) {
        throw QueueUnreachable(std::string("no usable answer from the job queue: ") + e.what());
    }
}

void LocalESL::updateStatus(const std::string& id, std::string_view status)
{
    const net::HttpResponse answer =
        services_.app.getResponse("GET", "/updjob", {{"id", id}, {"status", std::string(status)}});
    if (answer.status >= 300)
        throw QueueUnreachable("the job queue answered " + std::to_string(answer.status) +
                               " to the status \"" + std::string(status) + "\" of job " + id);
}

void LocalESL::sendJob(const Offer& job, std::unique_ptr<ESLSender>& sender, std::stop_token stop)
{
    updateStatus(job.id, "Sending ESL");
    std::optional<Undelivered> rest;
    try {
        const std::string key = store::blobKeyOf(job.href).value_or("");
        std::optional<std::string> pdf = services_.blobs.read(key);
        if (!pdf)
            throw base::KeyError("its PDF " + job.href + " is gone");
        if (!sender) {
            sender = std::make_unique<ESLSender>(ports_);
            // A plain pause that a stop does not shorten; only the device's end does.
            std::mutex pause;
            std::unique_lock lock(pause);
            std::condition_variable_any().wait_for(lock, stop, delays_.senderPause,
                                                   [] { return false; });
            if (stop.stop_requested())
                throw SendCancelled();
        }
        rest = sender->send(*pdf, stop);
    } catch (const SendCancelled&) {
        throw;
    } catch (const std::exception& e) {
        log().error("Shelf-label job {} failed: {}", job.id, e.what());
        updateStatus(job.id, "Error");
        return;
    }
    if (rest)
        log().warning("Shelf-label job {}: {} of its labels were not delivered", job.id,
                      rest->pages);
    updateStatus(job.id, "Done ESL");
}

} // namespace dravo::shelf
