#pragma once

#include "base/clock.h"
#include "base/json.h"
#include "web/user_request_handler.h"
#include "web/validated_task_handler.h"

namespace dravo::base {
class Registry;
}

namespace dravo::store {
class Database;
}

namespace dravo::ops {

/// The cache version of the statistics record; a record of another version is never read.
inline constexpr const char* kStatisticVersion = "1";

/// The login statistics of every user record for the periods All (10000 days), 56, 28, 14 and
/// 7 days that end at `now`: {"cols", "counters", "exitGraph", "restGraph"}. `cols` holds the
/// 16 column titles; `counters` the sum row, then one row per sign-in count that any user has,
/// in ascending order, every cell a text; the graphs one series per period.
base::Json computeStatistics(store::Database& db, base::DateTime now);

/// A line chart of `series` for the page, drawn as inline SVG: the plot's frame, the axis ticks
/// and per series its polyline and points, in pixels. The y axis runs from 0 to `yMax`, or to
/// a round figure above the largest value when `yMax` is 0.
base::Json statisticChart(const base::Json& series, double yMax = 0);

/// "/statistic" (Admins): the statistics record of the memory cache as a table and two
/// charts. Without one it queues the task "/statistic2" once per ten minutes and says that the
/// figures are being computed; the page reloads itself meanwhile.
class StatisticHandler : public web::LicensedRequestHandler {
public:
    StatisticHandler();

protected:
    bool prepare() override;
};

/// "/statistic2": computes the statistics record and keeps it in the memory cache for five
/// minutes (internal requests only).
class Statistic2Handler : public web::ValidatedTaskHandler {
protected:
    void process() override;
};

/// Registers "statistic.StatisticHandler" and "statistic.Statistic2Handler".
void registerStatistics(base::Registry& registry);

} // namespace dravo::ops
