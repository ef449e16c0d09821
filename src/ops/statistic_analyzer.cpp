/*
 * Builds a histogram of active users by sign-in count for one period and walks it upwards to get
 * exit and rest figures. Records are tallied first, then finish starts the walk with all active
 * users present. Each call of get divides by the users still present and then takes off those who
 * stop at its count, so a step depends on all the steps before it. The chart points are a
 * by-product of that walk.
 */
#include "ops/statistic_analyzer.h"

#include <charconv>
#include <chrono>

namespace dravo::ops {

namespace {

/// Whether `time` lies strictly after `cutOff`; a missing time never does.
bool after(const std::optional<base::DateTime>& time, const base::DateTime& cutOff)
{
    return time && time->timePoint() > cutOff.timePoint();
}

} // namespace

std::string twoDecimals(double value)
{
    char buffer[64];
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    // Reached when the digits do not fit the buffer, as from 1e61 on: 62 digits, the point and two
    // decimals.
    if (error != std::errc())
        return "nan";
    return std::string(buffer, end);
}

base::Json StatisticSeries::toJson() const
{
    base::Json points = base::Json::array();
    for (const auto& [count, value] : data)
        points.items().push_back(base::Json(base::JsonArray{base::Json(count), base::Json(value)}));
    return base::Json(base::JsonObject{{"label", label}, {"data", std::move(points)}});
}

StatisticAnalyzer::StatisticAnalyzer(std::int64_t maxAge, base::DateTime now, std::string name)
    : name_(name.empty() ? std::to_string(maxAge) : std::move(name)),
      cutOff_(now.timePoint() - std::chrono::hours(24) * maxAge)
{
}

void StatisticAnalyzer::proc(const SignInRecord& user)
{
    const std::int64_t logins = user.loginCount.value_or(0);
    if (logins == 0)
        return;
    if (after(user.lastLogin, cutOff_)) {
        ++count_[logins];
        ++sum_;
        days_ += logins;
    }
    // Independent of the test above: a record can be new without being active, for example when
    // its last sign-in is missing.
    if (after(user.timestamp, cutOff_)) {
        newCounter_ += 1.0;
        visits_ += static_cast<double>(logins);
    }
}

StatisticAnalyzer::Texts StatisticAnalyzer::finish()
{
    rest_ = static_cast<double>(sum_);
    last_ = 0;
    exit_ = 0.0;
    graphExit_.clear();
    graphRest_.clear();
    return {name_, "Exit", "Rest"};
}

StatisticAnalyzer::Texts StatisticAnalyzer::getSum() const
{
    const double avgVisits = newCounter_ != 0.0 ? visits_ / newCounter_ : 0.0;
    return {std::to_string(sum_), std::to_string(days_), twoDecimals(avgVisits)};
}

StatisticAnalyzer::Texts StatisticAnalyzer::get(std::int64_t loginCount)
{
    auto found = count_.find(loginCount);
    const std::int64_t val = found == count_.end() ? 0 : found->second;
    const double percent = sum_ != 0 ? rest_ / static_cast<double>(sum_) * 100.0 : 0.0;
    // With 4 active users, 2 at count 1 and 2 at count 3, get(1) gives exit 2 / 4 * 100 / 1 = 50
    // and rest 100, then get(3) gives exit 2 / 2 * 100 / (3 - 1) = 50 and rest 50. A count without
    // active users adds no point and leaves exit_ at the previous step's value.
    if (val != 0) {
        // The order of the operations is part of the result: it decides the last bits.
        exit_ = static_cast<double>(val) / rest_ * 100.0 / static_cast<double>(loginCount - last_);
        last_ = loginCount;
        graphExit_.emplace_back(loginCount, exit_);
        graphRest_.emplace_back(loginCount, percent);
    }
    rest_ -= static_cast<double>(val);
    return {std::to_string(val), twoDecimals(exit_), twoDecimals(percent)};
}

std::pair<StatisticSeries, StatisticSeries> StatisticAnalyzer::getGraphs() const
{
    return {StatisticSeries{name_, graphExit_}, StatisticSeries{name_, graphRest_}};
}

} // namespace dravo::ops
