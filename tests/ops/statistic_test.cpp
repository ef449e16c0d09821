/*
 * Checks the sign-in statistics from the bare calculation up to the page that shows them. Records
 * go into an analyzer one by one through proc(), finish() closes the count, and the sums, rows and
 * graphs are read after that. The server tests run the same calculation through a POST request,
 * which leaves its result as JSON in the memory cache. The page reads that record, or queues a run
 * and sets a marker while there is none.
 */
#include "auth/records.h"
#include "ops/maintenance_server.h"
#include "ops/statistic_analyzer.h"
#include "ops/statistic_pages.h"
#include "store/memory_cache.h"
#include "store/model.h"
#include "web/task_queue.h"

#include <chrono>
#include <clocale>
#include <gtest/gtest.h>

using namespace dravo;
using dravo::testing::MaintenanceServer;
using dravo::testing::TempDir;
using Texts = ops::StatisticAnalyzer::Texts;

namespace {

const base::DateTime kNow = base::DateTime::fromParts(2026, 3, 1, 12, 0, 0, 250000);

base::DateTime daysBefore(double days)
{
    // Fractions of a day are allowed: 0.5 days becomes 43,200,000,000 microseconds.
    return base::DateTime(kNow.timePoint() -
                          std::chrono::microseconds(static_cast<std::int64_t>(days * 86400e6)));
}

ops::SignInRecord user(std::int64_t logins, double lastLogin, double created)
{
    return {logins, daysBefore(lastLogin), daysBefore(created)};
}

} // namespace

TEST(StatisticAnalyzer, StepsThroughTheCountsAsInTheWorkedExample)
{
    ops::StatisticAnalyzer period(28, kNow);
    period.proc(user(1, 1, 2));   // new
    period.proc(user(1, 3, 100)); // active only
    period.proc(user(3, 27, 300));
    period.proc(user(4, 0.5, 10)); // new
    period.proc(user(0, 1, 1));    // never counted, though new and active
    period.proc(user(9, 28, 28));  // on the period's start: neither active nor new
    period.proc({5, std::nullopt, std::nullopt});

    EXPECT_EQ(period.finish(), (Texts{"28", "Exit", "Rest"}));
    // The four active users have 1 + 1 + 3 + 4 = 9 logins. The last figure is the mean over the
    // new users only: (1 + 4) / 2 = 2.50.
    EXPECT_EQ(period.getSum(), (Texts{"4", "9", "2.50"}));
    // The last figure is the share of active users who reached this count. The middle one is the
    // share of those who stopped at it, divided by the distance from the previous count that
    // occurs. At 3, one of the two left stopped, 50 per cent over the two steps from 1, so 25.00;
    // at 4 it is one of one over a single step, 100.00.
    EXPECT_EQ(period.get(1), (Texts{"2", "50.00", "100.00"}));
    // Nobody stopped at 2: the exit figure of count 1 is carried on, two of four users remain, and
    // the graphs below get no point for it.
    EXPECT_EQ(period.get(2), (Texts{"0", "50.00", "50.00"}));
    EXPECT_EQ(period.get(3), (Texts{"1", "25.00", "50.00"}));
    EXPECT_EQ(period.get(4), (Texts{"1", "100.00", "25.00"}));
    auto [exitSeries, restSeries] = period.getGraphs();
    EXPECT_EQ(base::toJson(exitSeries.toJson()),
              R"({"label": "28", "data": [[1, 50.0], [3, 25.0], [4, 100.0]]})");
    EXPECT_EQ(base::toJson(restSeries.toJson()),
              R"({"label": "28", "data": [[1, 100.0], [3, 50.0], [4, 25.0]]})");

    // Nobody in the period: every figure is zero and no point is drawn.
    ops::StatisticAnalyzer quiet(7, kNow, "");
    quiet.proc(user(2, 30, 30));
    EXPECT_EQ(quiet.finish()[0], "7");
    EXPECT_EQ(quiet.getSum(), (Texts{"0", "0", "0.00"}));
    EXPECT_EQ(quiet.get(2), (Texts{"0", "0.00", "0.00"}));
    EXPECT_TRUE(quiet.getGraphs().first.data.empty());
}

TEST(StatisticAnalyzer, TwoDecimalsRoundTheExactValueWhateverTheLocale)
{
    // 0.125 and 0.375 are exact ties in binary and go to the even digit, 0.12 and 0.38. 2.675 and
    // 1.005 are stored slightly below their decimal form, so they round down. 1e20 needs 24
    // characters.
    const std::pair<double, const char*> cases[] = {
        {2.5, "2.50"},   {100.0 / 3, "33.33"}, {100, "100.00"},
        {0, "0.00"},     {0.125, "0.12"},      {0.375, "0.38"},
        {2.675, "2.67"}, {1.005, "1.00"},      {1e20, "100000000000000000000.00"},
    };
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // a decimal comma, where the system has it
    for (const auto& [value, text] : cases)
        EXPECT_EQ(ops::twoDecimals(value), text) << value;
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, "C");
}

TEST(Statistics, TheTaskCachesTheWorkedExampleUnderItsVersion)
{
    TempDir dir;
    MaintenanceServer s(dir);
    store::Database& db = s.services().get<store::Database>();
    const base::DateTime now = base::DateTime::now();
    // The dates are written by SQL after the put, which lets a record be older than its insertion.
    // The ages lie days away from the limits of 7, 14, 28 and 56, so the time the test takes
    // cannot move a user into another period.
    auto add = [&](const std::string& id, std::int64_t logins, int lastLogin, int created) {
        auth::User u;
        u.key_name = id;
        u.id = id;
        u.loginCount = logins;
        store::put(db, u);
        const auto ago = [&](int days) {
            return base::DateTime(now.timePoint() - std::chrono::hours(24 * days)).toText();
        };
        store::DbAccess(db).execute("UPDATE User SET lastLogin = '" + ago(lastLogin) +
                                    "', timestamp = '" + ago(created) + "' WHERE key_name = '" +
                                    id + "'");
    };
    add("first", 2, 3, 3);
    add("second", 4, 20, 200);
    add("never", 0, 1, 1);

    EXPECT_EQ(s.serve("POST", "/statistic2?runId=run-9").status, 200);
    store::MemoryCache& cache = s.services().get<store::MemoryCache>();
    EXPECT_FALSE(cache.get("", "statistic"));
    std::optional<store::CacheValue> stored = cache.get("", "statistic", "1");
    ASSERT_TRUE(stored);
    const std::string& text = std::get<std::string>(*stored);
    // Each row is a login count followed by three figures for each of five periods. User "second",
    // last seen 20 days ago, counts in All, 56 and 28 but not in 14 and 7, where row 4 therefore
    // shows 0 users and 0.00 left.
    EXPECT_EQ(text,
              R"({"cols": ["Logins", "All", "Exit", "Rest", "56", "Exit", "Rest", )"
              R"("28", "Exit", "Rest", "14", "Exit", "Rest", "7", "Exit", "Rest"], )"
              R"("counters": [)"
              R"(["Sum", "2", "6", "3.00", "2", "6", "2.00", "2", "6", "2.00", )"
              R"("1", "2", "2.00", "1", "2", "2.00"], )"
              R"(["2", "1", "25.00", "100.00", "1", "25.00", "100.00", "1", "25.00", )"
              R"("100.00", "1", "50.00", "100.00", "1", "50.00", "100.00"], )"
              R"(["4", "1", "50.00", "50.00", "1", "50.00", "50.00", "1", "50.00", )"
              R"("50.00", "0", "50.00", "0.00", "0", "50.00", "0.00"]], )"
              R"("exitGraph": [{"label": "All", "data": [[2, 25.0], [4, 50.0]]}, )"
              R"({"label": "56", "data": [[2, 25.0], [4, 50.0]]}, )"
              R"({"label": "28", "data": [[2, 25.0], [4, 50.0]]}, )"
              R"({"label": "14", "data": [[2, 50.0]]}, {"label": "7", "data": [[2, 50.0]]}], )"
              R"("restGraph": [{"label": "All", "data": [[2, 100.0], [4, 50.0]]}, )"
              R"({"label": "56", "data": [[2, 100.0], [4, 50.0]]}, )"
              R"({"label": "28", "data": [[2, 100.0], [4, 50.0]]}, )"
              R"({"label": "14", "data": [[2, 100.0]]}, )"
              R"({"label": "7", "data": [[2, 100.0]]}]})");

    // Drawn, the rest chart runs from 0 to 100 per cent over the counts 0 to 4.
    base::Json chart = ops::statisticChart(base::parseJson(text).at("restGraph"), 100);
    const base::Json& all = chart.at("series").items()[0];
    // The x axis takes 144 units a login and starts at 52, so count 2 is at 52 + 288 = 340.
    // Upwards, 100 per cent is at 16 and 50 at 140, which puts zero at 264.
    EXPECT_EQ(all.at("points").text(), "340.00,16.00 628.00,140.00");
    EXPECT_EQ(chart.at("yTicks").items()[5].at("label").text(), "100");
}

TEST(Statistics, ThePageQueuesOneRunAndShowsTheRecordOnceItIsThere)
{
    TempDir dir;
    MaintenanceServer s(dir);
    store::MemoryCache& cache = s.services().get<store::MemoryCache>();
    web::TaskQueue& tasks = s.server->taskQueue();
    const std::size_t before = tasks.pending();

    // A refused visitor must leave no trace: neither the marker nor a queued task, or anyone
    // signed in could start runs.
    net::HttpResponse refused =
        s.serve("GET", "/statistic", s.signIn("op@example.com", "Operator"));
    EXPECT_EQ(refused.status, 403);
    EXPECT_FALSE(cache.get("", "statisticRequested"));
    EXPECT_EQ(tasks.pending(), before);

    const std::string admin = s.signIn("admin@example.com", "Admin");
    net::HttpResponse first = s.serve("GET", "/statistic", admin);
    EXPECT_EQ(first.status, 200);
    EXPECT_NE(first.body.find("being computed"), std::string::npos);
    EXPECT_NE(first.body.find(R"(http-equiv="refresh")"), std::string::npos);
    EXPECT_TRUE(cache.get("", "statisticRequested"));
    EXPECT_EQ(tasks.pending(), before + 1);
    s.serve("GET", "/statistic", admin);
    EXPECT_EQ(tasks.pending(), before + 1); // the marker holds off a second run

    // The run is served directly here, so the queued task stays pending and the count below is
    // still one more than before.
    EXPECT_EQ(s.serve("POST", "/statistic2?runId=run-9").status, 200);
    net::HttpResponse shown = s.serve("GET", "/statistic", admin);
    EXPECT_NE(shown.body.find("statistic-table"), std::string::npos);
    EXPECT_EQ(shown.body.find(R"(http-equiv="refresh")"), std::string::npos);
    EXPECT_FALSE(cache.get("", "statisticRequested"));
    EXPECT_EQ(tasks.pending(), before + 1);
}
