/*
 * Serves the sign-in statistics in two halves that meet in the memory cache. A task runs every
 * user record through one analyzer per period and stores the result as JSON text; the page reads
 * that text, adds two charts and hands both to its template. When the page finds no record it
 * queues the task, with a marker in the cache to keep reloads from queuing more. Both halves have
 * to use the same key and record version, or the page would wait for ever.
 */
#include "ops/statistic_pages.h"

#include "auth/records.h"
#include "base/config.h"
#include "base/log.h"
#include "base/registry.h"
#include "ops/statistic_analyzer.h"
#include "store/memory_cache.h"
#include "store/query.h"
#include "web/task_queue.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace dravo::ops {

namespace {

base::Logger& log()
{
    return base::logger("statistic");
}

// The record lives in the cache's default namespace, under a version of its own; the marker
// that a run is pending has no version.
constexpr const char* kSpace = "";
constexpr const char* kRecordKey = "statistic";
constexpr const char* kMarkerKey = "statisticRequested";
constexpr std::chrono::seconds kRecordLife{300};
// Limits how long a task that never delivers can block the next one: the marker goes when the page
// finds a record, or else by this lifetime.
constexpr std::chrono::seconds kMarkerLife{600};

base::Json texts(const std::vector<std::string>& cells)
{
    base::Json row = base::Json::array();
    for (const std::string& cell : cells)
        row.items().emplace_back(cell);
    return row;
}

std::vector<StatisticAnalyzer> analyzers(base::DateTime now)
{
    std::vector<StatisticAnalyzer> list;
    list.emplace_back(10000, now, "All");
    // This order, after "All", is the order of the table's column groups and of the chart series.
    for (std::int64_t days : {56, 28, 14, 7})
        list.emplace_back(days, now);
    return list;
}

/// A round figure at or above `value`: 1, 2 or 5 times a power of ten.
double roundUp(double value)
{
    // A chart without points has 0 as its largest value. The logarithm of 0 is not finite, and an
    // axis of height 0 would divide by zero in statisticChart.
    if (value <= 0)
        return 10;
    // For 37 the power is 10, and 50 is the first of 10, 20 and 50 to reach it; for 0.3 the power
    // is 0.1 and the result 0.5.
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= value)
            return step * power;
    // Left for the case that rounding in the logarithm or the power keeps even ten times the power
    // below the value.
    return 10 * power;
}

std::string pixels(double value)
{
    return twoDecimals(value);
}

} // namespace

base::Json computeStatistics(store::Database& db, base::DateTime now)
{
    std::vector<StatisticAnalyzer> periods = analyzers(now);
    // Sorted and free of duplicates, as StatisticAnalyzer::get needs its steps in ascending order.
    // A count of 0 stays out because proc skips such users.
    std::set<std::int64_t> counts;
    for (const auth::User& user : store::Query<auth::User>(db)) {
        if (user.loginCount.value_or(0) != 0)
            counts.insert(*user.loginCount);
        const SignInRecord record{user.loginCount, user.lastLogin, user.timestamp};
        for (StatisticAnalyzer& period : periods)
            period.proc(record);
    }

    std::vector<std::string> cols{"Logins"};
    // This must come after the last proc and before the first get: finish copies the final number
    // of active users into the running rest.
    for (StatisticAnalyzer& period : periods)
        for (std::string& title : period.finish())
            cols.push_back(std::move(title));
    std::vector<std::string> sumRow{"Sum"};
    for (const StatisticAnalyzer& period : periods)
        for (std::string& cell : period.getSum())
            sumRow.push_back(std::move(cell));
    base::Json counters = base::Json::array();
    counters.items().push_back(texts(sumRow));
    // Every period steps through the counts of all users, also those it has no active user for, so
    // that each row has a cell under each title.
    for (std::int64_t count : counts) {
        std::vector<std::string> row{std::to_string(count)};
        for (StatisticAnalyzer& period : periods)
            for (std::string& cell : period.get(count))
                row.push_back(std::move(cell));
        counters.items().push_back(texts(row));
    }
    base::Json exitGraph = base::Json::array();
    base::Json restGraph = base::Json::array();
    // Only now are the series complete, since each call of get above may have added a point.
    for (const StatisticAnalyzer& period : periods) {
        auto [exitSeries, restSeries] = period.getGraphs();
        exitGraph.items().push_back(exitSeries.toJson());
        restGraph.items().push_back(restSeries.toJson());
    }
    return base::Json(base::JsonObject{{"cols", texts(cols)},
                                       {"counters", std::move(counters)},
                                       {"exitGraph", std::move(exitGraph)},
                                       {"restGraph", std::move(restGraph)}});
}

base::Json statisticChart(const base::Json& series, double yMax)
{
    constexpr double width = 640, height = 300, left = 52, right = 628, top = 16, bottom = 264;
    // Starting at 1 keeps the x scale from dividing by 0 when no series has a point.
    std::int64_t xMax = 1;
    double largest = 0;
    for (const base::Json& one : series.items())
        for (const base::Json& point : one.at("data").items()) {
            xMax = std::max(xMax, point.items()[0].asInt());
            largest = std::max(largest, point.items()[1].asReal());
        }
    if (yMax <= 0)
        yMax = roundUp(largest);
    // Counts map to the plot's width and values to its height, with y turned over because SVG
    // measures downwards. For xMax 10 a count of 5 lies at 52 + 576 * 5 / 10 = 340; for yMax 100 a
    // value of 25 lies at 264 - 248 * 25 / 100 = 202.
    auto x = [&](double count) { return left + (right - left) * count / double(xMax); };
    auto y = [&](double value) { return bottom - (bottom - top) * value / yMax; };

    base::Json chart = base::Json::object();
    chart["width"] = width;
    chart["height"] = height;
    chart["left"] = left;
    chart["right"] = right;
    chart["top"] = top;
    chart["bottom"] = bottom;
    // The reference is last used before the next key goes into the chart, so it does not matter
    // whether adding a key moves the members. The same holds for yTicks and lines.
    base::Json& xTicks = chart["xTicks"] = base::Json::array();
    // Rounded up, so there are at most 11 ticks: xMax 23 gives a step of 3 and ticks from 0 to 21,
    // xMax 20 a step of 2 and ticks from 0 to 20.
    const std::int64_t xStep = std::max<std::int64_t>(1, (xMax + 9) / 10);
    for (std::int64_t count = 0; count <= xMax; count += xStep)
        xTicks.items().push_back(base::Json(
            base::JsonObject{{"x", pixels(x(double(count)))}, {"label", std::to_string(count)}}));
    base::Json& yTicks = chart["yTicks"] = base::Json::array();
    for (int i = 0; i <= 5; ++i) {
        const double value = yMax * i / 5;
        // Whole values lose their decimals: yMax 10 is labelled 0, 2, 4 and so on, yMax 1 is
        // labelled 0, 0.20, 0.40 up to 1.
        const std::string label = value == std::floor(value)
                                      ? std::to_string(static_cast<std::int64_t>(value))
                                      : twoDecimals(value);
        yTicks.items().push_back(
            base::Json(base::JsonObject{{"y", pixels(y(value))}, {"label", label}}));
    }
    base::Json& lines = chart["series"] = base::Json::array();
    for (const base::Json& one : series.items()) {
        std::string points;
        base::Json dots = base::Json::array();
        for (const base::Json& point : one.at("data").items()) {
            const double count = double(point.items()[0].asInt());
            const double value = point.items()[1].asReal();
            const std::string px = pixels(x(count)), py = pixels(y(value));
            points += (points.empty() ? "" : " ") + px + "," + py;
            dots.items().push_back(base::Json(base::JsonObject{
                {"x", px}, {"y", py}, {"count", point.items()[0]}, {"value", twoDecimals(value)}}));
        }
        lines.items().push_back(base::Json(base::JsonObject{
            {"label", one.at("label")}, {"points", points}, {"dots", std::move(dots)}}));
    }
    return chart;
}

StatisticHandler::StatisticHandler()
{
    templateName = "statistic.html";
    cacheable = false;
    licenseRequired = "Admin";
}

bool StatisticHandler::prepare()
{
    if (!LicensedRequestHandler::prepare())
        return false;
    store::MemoryCache& cache = service<store::MemoryCache>();
    std::optional<store::CacheValue> cached = cache.get(kSpace, kRecordKey, kStatisticVersion);
    // A cached value of another type than text counts as no record, just like a missing one.
    const std::string* text = cached ? std::get_if<std::string>(&*cached) : nullptr;
    log().debug("Cached statistics: {}", text ? *text : std::string("none"));
    if (!text) {
        if (!cache.get(kSpace, kMarkerKey)) {
            // Set before the task is queued, so that page loads while the task waits or runs find
            // the marker and queue nothing.
            cache.set(kSpace, kMarkerKey, std::string("true"), kMarkerLife);
            (void)service<base::Config>().text("server.producer"); // tasks run in this process
            service<web::TaskQueue>().add("/statistic2");
        }
        template_values["done"] = false;
        return true;
    }
    // The record lives for 300 seconds and the marker for 600. If the marker stayed, the page
    // could not ask for new figures as soon as this record has expired.
    cache.remove(kSpace, kMarkerKey);
    const base::Json record = base::parseJson(*text);
    // The top-level keys of the record become template variables under their own names, so
    // renaming one in computeStatistics also affects the template.
    for (const auto& [name, value] : record.members())
        template_values[name] = value;
    template_values["done"] = true;
    template_values["exitChart"] = statisticChart(record.at("exitGraph"));
    // The rest is a percentage that starts at 100, so its axis is fixed; the exit chart above
    // scales to its largest value.
    template_values["restChart"] = statisticChart(record.at("restGraph"), 100);
    return true;
}

void Statistic2Handler::process()
{
    const base::Json record = computeStatistics(service<store::Database>(), base::DateTime::now());
    std::string text = base::toJson(record);
    log().debug("{}", text);
    // Stored as text because the page accepts a std::string only, and under the version the page
    // asks for.
    service<store::MemoryCache>().set(kSpace, kRecordKey, std::move(text), kRecordLife,
                                      kStatisticVersion);
}

void registerStatistics(base::Registry& registry)
{
    registry.addModule("statistic");
    registry.add<web::HandlerFactory>("statistic.StatisticHandler",
                                      web::handlerFactory<StatisticHandler>());
    registry.add<web::HandlerFactory>("statistic.Statistic2Handler",
                                      web::handlerFactory<Statistic2Handler>());
}

} // namespace dravo::ops
