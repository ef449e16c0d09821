#include "label/commands/picture_fetch.h"

#include "base/busy.h"
#include "base/config.h"
#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "base/shared_turns.h"
#include "image/raster.h"
#include "label/generator/drawing_task.h"
#include "net/http_client.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace dravo::label {

namespace {

base::Logger& log()
{
    return base::logger("picture");
}

/// What a fetch came to: the answer, or the kind and words of its failure. A failure travels
/// as words and each waiter throws an error of its own, so that no exception object is shared
/// between the fetcher's thread and the drawings that wait for it.
struct Fetched {
    enum class Failure { none, value, system, other, memory };
    std::shared_ptr<const net::HttpClientResponse> response;
    Failure failure = Failure::none;
    std::string message;

    /// The answer's body, or the failure thrown as the fetch raised it.
    const std::string& body() const
    {
        switch (failure) {
        case Failure::none:
            return response->body;
        case Failure::value:
            throw base::ValueError(message);
        case Failure::system:
            throw base::SystemError(message);
        case Failure::other:
            throw base::Error(message);
        case Failure::memory:
            throw std::bad_alloc();
        }
        throw base::Error(message);
    }
};

constexpr const char* kTooMany =
    "Too many pictures are being fetched for labels right now. Try again in a moment.";

/// The pictures of one process: the fetches under way, the fetchers' threads and the pictures
/// kept. Made at first use and never destroyed, since its threads may wait in a fetch while
/// the process ends.
class PictureFetcher {
public:
    static PictureFetcher& instance()
    {
        static PictureFetcher* fetcher = new PictureFetcher;
        return *fetcher;
    }

    void configure(const PictureFetchSettings& settings)
    {
        std::lock_guard lock(mutex_);
        settings_ = settings;
        kept_.clear();
        order_.clear();
        keptBytes_ = 0;
    }

    std::string fetch(const std::string& address)
    {
        std::unique_lock lock(mutex_);
        if (std::optional<std::string> kept = lookUp(address))
            return std::move(*kept);
        // Label workers draw one task at a time: there the wait holds a whole worker, and
        // they share a bound on waits across them.
        lock.unlock();
        const base::SharedWait wait(kTooMany);
        lock.lock();
        const std::size_t fetchers = settings_.fetchers;
        if (waiting_ >= fetchers) {
            if (base::RefuseWhenBusy::active()) {
                lock.unlock();
                log().info("A picture refused: {} drawings wait for pictures already", fetchers);
                base::RefuseWhenBusy::refuse(base::BusyError(kTooMany));
            }
            turn_.wait(lock, [&] { return waiting_ < settings_.fetchers; });
        }
        ++waiting_;
        std::shared_future<Fetched> answer = begin(address);
        auto limit = std::chrono::steady_clock::now() + settings_.timeout;
        lock.unlock();

        if (const DrawingTask* task = DrawingTask::current())
            limit = std::min(limit, task->deadline());
        const bool ready = answer.wait_until(limit) == std::future_status::ready;
        {
            std::lock_guard relock(mutex_);
            --waiting_;
        }
        turn_.notify_one();
        if (!ready)
            throw base::SystemError(base::format("no picture from {} in time", address));
        return answer.get().body(); // raises the fetch's own error
    }

private:
    PictureFetcher() = default;

    struct Kept {
        std::shared_ptr<const std::string> bytes;
        std::chrono::steady_clock::time_point until;
        std::list<std::string>::iterator place;
    };

    std::optional<std::string> lookUp(const std::string& address)
    {
        const auto found = kept_.find(address);
        if (found == kept_.end())
            return std::nullopt;
        if (found->second.until <= std::chrono::steady_clock::now()) {
            forget(found);
            return std::nullopt;
        }
        return *found->second.bytes;
    }

    void forget(std::map<std::string, Kept>::iterator entry)
    {
        keptBytes_ -= entry->second.bytes->size();
        order_.erase(entry->second.place);
        kept_.erase(entry);
    }

    void keep(const std::string& address, const std::string& bytes)
    {
        if (settings_.cacheLifetime.count() <= 0 || bytes.size() > settings_.cacheBytes)
            return;
        if (const auto old = kept_.find(address); old != kept_.end())
            forget(old);
        while (keptBytes_ + bytes.size() > settings_.cacheBytes && !order_.empty())
            forget(kept_.find(order_.front()));
        order_.push_back(address);
        kept_.emplace(address, Kept{std::make_shared<const std::string>(bytes),
                                    std::chrono::steady_clock::now() + settings_.cacheLifetime,
                                    std::prev(order_.end())});
        keptBytes_ += bytes.size();
    }

    /// The fetch of `address` under way, or a new one queued for the fetchers. Under the lock.
    std::shared_future<Fetched> begin(const std::string& address)
    {
        if (const auto running = underWay_.find(address); running != underWay_.end())
            return running->second;
        auto promise = std::make_shared<std::promise<Fetched>>();
        std::shared_future<Fetched> answer = promise->get_future().share();
        underWay_.emplace(address, answer);
        queue_.push_back({address, promise, settings_.timeout});
        while (threads_ < settings_.fetchers) {
            ++threads_;
            std::thread([this] { serve(); }).detach();
        }
        queued_.notify_one();
        return answer;
    }

    struct Job {
        std::string address;
        std::shared_ptr<std::promise<Fetched>> promise;
        std::chrono::milliseconds timeout;
    };

    void serve()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                queued_.wait(lock, [this] { return !queue_.empty(); });
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            run(job);
        }
    }

    void run(Job& job)
    {
        net::HttpClientRequest request;
        request.url = job.address;
        request.followRedirects = true;
        request.timeout = job.timeout;
        // The address comes with a design or its data: whoever serves it must not fill the
        // memory. A file larger than the largest raster the engine draws is no picture it
        // could use.
        request.maxBodyBytes = image::Raster::kMaxBytes;
        Fetched fetched;
        try {
            fetched.response =
                std::make_shared<const net::HttpClientResponse>(net::HttpClient::fetch(request));
        } catch (const std::bad_alloc&) {
            fetched.failure = Fetched::Failure::memory;
        } catch (const base::ValueError& e) {
            fetched = {nullptr, Fetched::Failure::value, e.what()};
        } catch (const base::SystemError& e) {
            fetched = {nullptr, Fetched::Failure::system, e.what()};
        } catch (const std::exception& e) {
            fetched = {nullptr, Fetched::Failure::other, e.what()};
        }
        {
            std::lock_guard lock(mutex_);
            underWay_.erase(job.address);
            if (fetched.response && fetched.response->status == 200)
                keep(job.address, fetched.response->body);
        }
        job.promise->set_value(std::move(fetched));
    }

    std::mutex mutex_;
    PictureFetchSettings settings_;
    std::condition_variable turn_;
    std::condition_variable queued_;
    std::size_t waiting_ = 0;
    std::size_t threads_ = 0;
    std::deque<Job> queue_;
    std::map<std::string, std::shared_future<Fetched>> underWay_;
    std::map<std::string, Kept> kept_;
    std::list<std::string> order_;
    std::size_t keptBytes_ = 0;
};

double number(const base::Config& config, std::string_view key, double fallback, double least,
              double most)
{
    const base::Json* value = config.find(key);
    if (!value || value->isNull())
        return fallback;
    if (!value->isNumber() || !(value->asReal() >= least && value->asReal() <= most))
        throw base::ValueError(base::format("{} must be a number from {} to {}", key, least, most));
    return value->asReal();
}

} // namespace

PictureFetchSettings PictureFetchSettings::fromConfig(const base::Config& config)
{
    PictureFetchSettings settings;
    settings.timeout = std::chrono::milliseconds(
        std::llround(number(config, "pictures.timeout", 10, 0.1, 3600) * 1000));
    settings.fetchers = static_cast<std::size_t>(number(config, "pictures.fetchers", 4, 1, 256));
    settings.cacheLifetime =
        std::chrono::seconds(std::llround(number(config, "pictures.cacheSeconds", 0, 0, 86400)));
    settings.cacheBytes =
        static_cast<std::size_t>(number(config, "pictures.cacheBytes", 64 << 20, 0, 1 << 30));
    return settings;
}

void configurePictureFetch(const PictureFetchSettings& settings)
{
    PictureFetcher::instance().configure(settings);
}

std::string fetchPicture(const std::string& address)
{
    return PictureFetcher::instance().fetch(address);
}

} // namespace dravo::label
