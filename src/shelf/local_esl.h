#pragma once

#include "base/json.h"
#include "devices/device.h"
#include "jobs/job_store.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace dravo::net {
class EventLoop;
class TimerHandle;
} // namespace dravo::net
namespace dravo::store {
class BlobStore;
}
namespace dravo::web {
class Application;
}

namespace dravo::shelf {

class ESLSender;

/// The server's own delivery of shelf-label jobs: one worker thread takes the jobs that
/// "/getFirstESL" offers one after the other, reports "Sending ESL", reads the job's PDF from
/// the blob store, sends it with an ESLSender built from the device entry's `ports`, and
/// reports "Done ESL". It reaches the job queue only through in-process requests.
///
/// A sender serves one busy period: it is made, followed by `senderPause`, for the first job
/// after the queue was found empty, and dropped when the queue is next found empty. A job
/// whose step fails (blob missing, program absent, bad response) is logged and reported
/// "Error", and the next one follows; when the query or a status report fails, the worker logs
/// it and waits for the next wake-up. Undelivered labels leave the job "Done ESL" (it was
/// sent) with a warning that names the job and the number of labels.
///
/// Status: "Init", "Active" while a worker runs, "Stopping" until it has finished its job,
/// "Stopped". `startDevice`, `stopDevice` and `newJob` may be called from any thread.
/// Destroying the device cuts a pause short, kills a sender program that is running (the job
/// stays "Sending ESL" and is sent again after the next start) and waits for the worker.
class LocalESL : public devices::Device,
                 public jobs::JobTarget,
                 public std::enable_shared_from_this<LocalESL> {
public:
    struct Services {
        web::Application& app;
        store::BlobStore& blobs;
        /// This process's run id, which "/getFirstESL" asks for.
        std::string runId;
    };
    struct Delays {
        /// From construction to the first start, through the event loop.
        std::chrono::milliseconds firstStart{1000};
        /// After a sender is made, before its first job.
        std::chrono::milliseconds senderPause{10000};
    };

    LocalESL(const Services& services, base::Json ports, Delays delays);
    ~LocalESL() override;
    LocalESL(const LocalESL&) = delete;
    LocalESL& operator=(const LocalESL&) = delete;

    /// Calls `startDevice` on the loop after `firstStart`, which acts only while still "Init"
    /// and only while the device lives. The device must be owned by a shared pointer.
    void scheduleStart(net::EventLoop& loop);

    devices::DeviceStatus deviceStatus() const override;
    /// From "Init" or "Stopped": "Active" and a new worker. Otherwise nothing.
    void startDevice() override;
    /// A running worker ends after its job; without one the device is "Stopped" at once.
    void stopDevice() override;
    /// Wakes the worker: a job may wait.
    void newJob();
    /// The job store's hand-over of a job in "Queued ESL".
    void deliver(const jobs::JobQueue&) override { newJob(); }

private:
    struct Offer {
        std::string id;
        std::string href;
    };

    /// A worker from "Init", or also from "Stopped" when `afterStop`.
    void start(bool afterStop);
    void run(std::stop_token stop);
    std::optional<Offer> firstJob();
    void updateStatus(const std::string& id, std::string_view status);
    void sendJob(const Offer& job, std::unique_ptr<ESLSender>& sender, std::stop_token stop);
    /// Waits for `newJob` or `stopDevice` and clears the wake-up; false on destruction.
    bool waitForTrigger(std::stop_token stop);
    bool active() const;

    Services services_;
    base::Json ports_;
    Delays delays_;

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    devices::DeviceStatus status_ = devices::DeviceStatus::Init;
    bool triggered_ = false;
    std::shared_ptr<net::TimerHandle> start_;
    std::jthread worker_; // last: it ends before what it uses goes
};

} // namespace dravo::shelf
