/*
 * Asks several stations at once for one tag and collects what they report within a time limit. run
 * puts the queries into a shared SearchState and starts detached workers; each takes a query from
 * the queue, asks the station without holding the lock, then files a report or a reason under it.
 * run sleeps until all queries have ended or the limit passes, logs the reasons and returns the
 * reports. The mutex guards the queue, the results and the count of ended queries.
 */
#include "shelf/station_search.h"

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace dravo::shelf {

namespace {

base::Logger& log()
{
    return base::logger("esl");
}

/// A station gets this long for its answer; the search itself stops waiting much sooner.
constexpr std::chrono::seconds queryTimeout{20};

/// What the search and its workers share. The workers keep it alive after the search has
/// returned, so nothing here refers to the request that started them.
struct SearchState {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<StationQuery> waiting;
    std::vector<TagReport> reports;
    /// Why stations were passed over, logged by the search so that no worker logs after it.
    std::vector<std::string> passedOver;
    std::size_t ended = 0;
    std::string tagId;
};

std::optional<std::int64_t> wholeMember(const base::Json& body, std::string_view name)
{
    const base::Json* v = body.find(name);
    // A member of another type, such as the text "-60", counts as missing, and so does a big
    // integer.
    if (!v || !v->isInt() || v->isBigInt())
        return std::nullopt;
    return v->asInt();
}

std::optional<TagReport> ask(const StationQuery& station, const std::string& tagId,
                             std::string& why)
{
    net::HttpClientRequest call;
    call.url = tagQueryUrl(station.labelUrl, tagId);
    call.pathAsIs = true;
    call.timeout = queryTimeout;
    call.headers.set("Accept", "application/json");
    auth::OAuth2 token(station.credentials);
    net::HttpClientResponse answer = token.fetch(std::move(call));
    // why stays empty here, so work counts the station as ended but records no reason.
    if (answer.status != 200)
        return std::nullopt; // the station does not know the tag
    std::optional<TagReport> report = readTagReport(answer.body, why);
    if (!report) {
        why = "an unusable tag answer: " + why;
        return std::nullopt;
    }
    report->stationId = station.stationId;
    report->owner = station.owner;
    return report;
}

void work(const std::shared_ptr<SearchState>& state)
{
    for (;;) {
        StationQuery station;
        {
            std::lock_guard lock(state->mutex);
            if (state->waiting.empty())
                return;
            station = std::move(state->waiting.front());
            state->waiting.pop_front();
        }
        std::optional<TagReport> report;
        std::string why;
        // An exception leaving a thread's function would end the whole process, so a failed
        // request becomes a reason instead.
        try {
            report = ask(station, state->tagId, why);
        } catch (const std::exception& e) {
            // The message names the address without its query, never a credential.
            why = std::string("no answer: ") + e.what();
        }
        {
            std::lock_guard lock(state->mutex);
            if (report)
                state->reports.push_back(std::move(*report));
            else if (!why.empty())
                state->passedOver.push_back("Station " + station.stationId + " is passed over, " +
                                            why);
            // Counted on every outcome, under the same lock as the result: once ended equals the
            // total, all reports are in. A query left uncounted would keep run waiting to its
            // limit.
            ++state->ended;
        }
        state->changed.notify_all();
    }
}

} // namespace

std::string tagQueryUrl(const std::string& labelUrl, const std::string& tagId)
{
    return labelUrl + "/" + base::percentEncode(tagId);
}

std::optional<TagReport> readTagReport(const std::string& body, std::string& why)
{
    base::Json json;
    try {
        json = base::parseJson(body);
    } catch (const base::Error&) {
        why = "not JSON";
        return std::nullopt;
    }
    if (!json.isObject()) {
        why = "not a JSON object";
        return std::nullopt;
    }
    std::optional<std::int64_t> signal = wholeMember(json, "signalStrength");
    if (!signal) {
        why = "no whole-number signalStrength";
        return std::nullopt;
    }
    TagReport report;
    report.signalStrength = *signal;
    // Only the signal strength is required; a member of the wrong type leaves its field empty and
    // the report stays usable.
    report.battery = wholeMember(json, "battery");
    report.xSize = wholeMember(json, "xSize");
    report.ySize = wholeMember(json, "ySize");
    if (const base::Json* colors = json.find("colors"); colors && colors->isText())
        report.colors = colors->text();
    return report;
}

std::vector<TagReport> StationSearch::run(std::vector<StationQuery> stations,
                                          const std::string& tagId) const
{
    if (stations.empty())
        return {};
    const std::size_t total = stations.size();
    auto state = std::make_shared<SearchState>();
    // Set before the first thread starts and not changed afterwards, so workers read it without
    // the lock.
    state->tagId = tagId;
    state->waiting.assign(std::make_move_iterator(stations.begin()),
                          std::make_move_iterator(stations.end()));
    // With 10 workers, 3 stations start 3 threads and 25 start 10; a worker setting of 0 still
    // gives one.
    const std::size_t threads = std::min(std::max<std::size_t>(workers_, 1), total);
    for (std::size_t i = 0; i < threads; ++i)
        std::thread(work, state).detach();

    const auto deadline = std::chrono::steady_clock::now() + limit_;
    std::unique_lock lock(state->mutex);
    state->changed.wait_until(lock, deadline, [&] { return state->ended == total; });
    for (const std::string& why : state->passedOver)
        log().warning("{}", why);
    if (state->ended < total) {
        state->waiting.clear(); // stations not yet asked are asked no more
        log().warning("{} of {} stations did not answer for tag {} in time", total - state->ended,
                      total, tagId);
    }
    // A copy, made while the lock is still held: late workers may go on adding to the shared list.
    return state->reports;
}

} // namespace dravo::shelf
