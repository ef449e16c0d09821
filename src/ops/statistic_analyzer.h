#pragma once

#include "base/clock.h"
#include "base/json.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dravo::ops {

/// What the analyzer reads of one user record.
struct SignInRecord {
    std::optional<std::int64_t> loginCount;
    std::optional<base::DateTime> lastLogin;
    /// When the record was first stored.
    std::optional<base::DateTime> timestamp;
};

/// One chart series: a label and its points (sign-in count, value) in ascending count.
struct StatisticSeries {
    std::string label;
    std::vector<std::pair<std::int64_t, double>> data;

    /// {"label": ..., "data": [[count, value], ...]}, the value always a real.
    base::Json toJson() const;
};

/// The sign-in statistics of the users for one period that ends at `now`. A user counts only
/// with a sign-in count other than 0; they are active when their last sign-in lies after the
/// period's start, and new when their record was made after it. A time that is missing counts
/// as lying before the start.
///
/// Used in this order: `proc` for every record, `finish`, `getSum`, then `get` for every
/// sign-in count to be shown in ascending order (counts that no active user has included),
/// then `getGraphs`. At each step the rest is the share of active users whose count is the
/// step's or more, and the exit is the share of those still present who stop at exactly this
/// count, spread over the counts since the previous one that had active users.
class StatisticAnalyzer {
public:
    using Texts = std::array<std::string, 3>;

    /// The period is `maxAge` days of 24 hours; `name` defaults to `maxAge` in decimal.
    StatisticAnalyzer(std::int64_t maxAge, base::DateTime now, std::string name = "");

    void proc(const SignInRecord& user);
    /// The column titles: the name, "Exit", "Rest". Starts the steps over.
    Texts finish();
    /// Active users, their sign-ins together, the mean sign-in count of new users (".2f").
    Texts getSum() const;
    /// Active users with exactly `loginCount`, the exit value and the rest percentage.
    Texts get(std::int64_t loginCount);
    /// The exit series, then the rest series, both labelled with the name.
    std::pair<StatisticSeries, StatisticSeries> getGraphs() const;

    const std::string& name() const { return name_; }

private:
    std::string name_;
    base::DateTime cutOff_;
    std::map<std::int64_t, std::int64_t> count_;
    std::int64_t sum_ = 0;
    std::int64_t days_ = 0;
    double newCounter_ = 0.0;
    double visits_ = 0.0;
    double rest_ = 0.0;
    std::int64_t last_ = 0;
    double exit_ = 0.0;
    std::vector<std::pair<std::int64_t, double>> graphExit_;
    std::vector<std::pair<std::int64_t, double>> graphRest_;
};

/// A number with exactly two decimals, correctly rounded from its exact binary value and
/// independent of the process's locale ("2.50", "33.33", "100.00").
std::string twoDecimals(double value);

} // namespace dravo::ops
