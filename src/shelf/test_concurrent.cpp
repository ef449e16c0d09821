/*
 * Runs several HTTP fetches at once and gathers their outcomes in a queue that the request thread
 * empties. Callbacks on the client's threads add a response or an exception, and the handler takes
 * out as many results as there are addresses. This relies on each fetch calling exactly one of its
 * two callbacks once.
 */
#include "shelf/test_concurrent.h"

#include "base/config.h"
#include "net/http_client.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <variant>

namespace dravo::shelf {

namespace {

/// The fetches as they finish, in that order. The client's threads fill it; the client is
/// joined before it goes.
struct Finished {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::variant<net::HttpClientResponse, std::exception_ptr>> results;

    void add(std::variant<net::HttpClientResponse, std::exception_ptr> r)
    {
        {
            std::lock_guard lock(mutex);
            results.push_back(std::move(r));
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex.
        arrived.notify_one();
    }
    std::variant<net::HttpClientResponse, std::exception_ptr> next()
    {
        std::unique_lock lock(mutex);
        // The predicate handles a result that came before the wait began, and wake-ups without a
        // cause.
        arrived.wait(lock, [&] { return !results.empty(); });
        auto r = std::move(results.front());
        results.pop_front();
        return r;
    }
};

std::vector<std::string> addresses(const base::Config& config)
{
    std::vector<std::string> out;
    // A missing setting or one that is not an array gives an empty list, and entries that are not
    // text are skipped.
    if (const base::Json* list = config.find("esl.testConcurrentUrls"); list && list->isArray())
        for (const base::Json& url : list->items())
            if (url.isText())
                out.push_back(url.text());
    return out;
}

} // namespace

void TestConcurrentHandler::get(const web::RouteArgs&)
{
    const std::vector<std::string> urls = addresses(service<base::Config>());
    Finished finished;
    std::string body;
    {
        // One thread for each address, and at least 1 when the list is empty.
        net::HttpClient client(std::max<std::size_t>(urls.size(), 1));
        for (const std::string& url : urls) {
            net::HttpClientRequest call;
            call.url = url;
            call.followRedirects = true;
            client.fetchAsync(
                std::move(call), [&](net::HttpClientResponse r) { finished.add(std::move(r)); },
                [&](std::exception_ptr e) { finished.add(e); });
        }
        // Holds the first failure to arrive. If the second of three fetches fails, the loop still
        // takes the third result before the exception is thrown, and no body is written.
        std::exception_ptr failure;
        for (std::size_t i = 0; i < urls.size(); ++i) {
            auto result = finished.next();
            if (auto* e = std::get_if<std::exception_ptr>(&result)) {
                if (!failure)
                    failure = *e;
            } else {
                body += std::get<net::HttpClientResponse>(result).url + "\n";
            }
        }
        if (failure)
            std::rethrow_exception(failure); // after every fetch has ended
    }
    response().setContentType("text/plain; charset=utf-8");
    response().write(body);
}

} // namespace dravo::shelf
