// Label production of a whole server, in process and in label workers that are this test
// program started with the worker flag, as the server starts itself.

#include "app/application_server.h"
#include "app/label_worker.h"
#include "app/registration.h"
#include "base/config.h"
#include "base/error.h"
#include "base/json.h"
#include "base/registry.h"
#include "designs/content_handlers.h"
#include "net/event_loop.h"
#include "records/design.h"
#include "records/shelf_labels.h"
#include "store/database.h"
#include "store/model.h"
#include "support/loopback.h"
#include "support/pdf_tools.h"
#include "support/temp_dir.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace dravo;

namespace {

// Two columns by one row put two labels on a page, so the three CSV rows N1 to N3 of the first
// test need 2 pages. The field prints the column "name".
const char* kDesign = R"([{"type": "#Label", "form": {"label_page_format": "pt",
    "label_data_format": "csv", "label_page_width": "200", "label_page_height": "100",
    "label_count_x": "2", "label_count_y": "1"}},
  {"type": "field", "position": {"top": 10, "left": 10, "width": 80, "height": 40},
   "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "name"}}}])";

/// The worker that "/cacheGet" kills when it asks for the design "victim", in the middle of
/// its production. The id "failing" is answered by a server error.
std::atomic<pid_t> victim{0};

// RunningServer registers this in place of the plain handler, so the requests of its label workers
// pass through it on the server's thread while the test's thread waits in produce().
class KillingCacheGet : public designs::CacheGetHandler {
protected:
    void get(const web::RouteArgs& args) override
    {
        // The guard on victim matters: kill() with pid 0 would signal the whole process group, the
        // test program included. The request then still runs on to the ordinary handler below.
        if (request().get("id") == "victim" && victim > 0)
            ::kill(victim, SIGKILL);
        if (request().get("id") == "failing") {
            response().setStatus(500);
            return;
        }
        designs::CacheGetHandler::get(args);
    }
};

/// A running server on its own database, its label workers (when `workers` > 0) reading
/// designs from its "/cacheGet".
struct RunningServer {
    // The order counts: the configuration names the port, the registry is filled before the server
    // is built from it, and the design is stored after prepare() but before the loop's thread
    // starts, so nothing else uses the database meanwhile.
    RunningServer(const dravo::testing::TempDir& dir, int workers)
    {
        const std::string db = dir / "db/dravo.db";
        // The workers must know the server's address before it listens.
        const std::uint16_t port = dravo::testing::freeLoopbackPort();
        // The one port goes in twice, as the listener's endpoint and in the address the workers
        // fetch designs from. Both must agree, or the workers would ask a port nobody serves.
        const std::string file = dir.write(
            "server.json", R"({"web": {"plainServer": "tcp:)" + std::to_string(port) +
                               R"(:interface=127.0.0.1"},
                "datasource": {"url": "http://127.0.0.1:)" +
                               std::to_string(port) + R"(/cacheGet"},
                "processor": {"count": )" +
                               std::to_string(workers) +
                               R"(, "maxTasks": null},
                "database": {"primaryFile": ")" +
                               db + R"(", "backupFile": ")" + db +
                               R"(.bak", "connectParms": {"database": ")" + db + R"("}}})");
        config.emplace(base::Config::load(file));
        app::registerAll(registry);
        // Has to follow registerAll(), since it takes over the name "design.CacheGetHandler"
        // registered there.
        registry.add<web::HandlerFactory>("design.CacheGetHandler",
                                          web::handlerFactory<KillingCacheGet>());
        server.emplace(*config, registry, loop);
        server->prepare();
        records::Design design = records::Design::make("D1", "u1", records::design_status::Design);
        design.code = kDesign;
        store::put(server->store().database(), design);
        // run() occupies its thread until stop(), which leaves the test's thread free to call
        // produce() while the server answers the workers.
        running = std::thread([this] { server->run(); });
    }
    ~RunningServer() { stop(); }

    // May be called more than once: after the join the thread is no longer joinable and the call
    // returns at once. Destroying a thread that is still joinable would end the program.
    void stop()
    {
        if (!running.joinable())
            return;
        // The server is destroyed only after run() has returned on the other thread, hence stop,
        // join and reset in this order.
        server->stop();
        running.join();
        server.reset();
    }

    // Produces on the calling thread. With workers, the job depends on the server's thread being
    // free to answer "/cacheGet" in the meantime.
    label::ProduceResult produce(const label::ProduceArgs& args)
    {
        return server->production().generator().produce(args);
    }

    // Members are destroyed in reverse order, so the loop, configuration and registry given to the
    // server outlive it.
    net::EventLoop loop;
    std::optional<base::Config> config;
    base::Registry registry;
    std::optional<app::ApplicationServer> server;
    std::thread running;
};

std::string words(const std::string& pdf)
{
    return dravo::testing::PdfFile(pdf).text();
}

// The same job runs once in process and once in workers, on two servers with separate databases,
// and the texts, label positions and job data must agree.
TEST(LabelProduction, WorkersReadTheStoredDesignAndProduceWhatTheServerDoes)
{
    const label::ProduceArgs job{.id = "D1", .data = std::string("name\nN1\nN2\nN3\n")};
    label::ProduceResult here, there;
    {
        // The folder is declared before the server and so is removed only after the server has
        // stopped using the database in it.
        dravo::testing::TempDir dir;
        RunningServer s(dir, 0);
        here = s.produce(job);
        EXPECT_EQ(s.server->production().generator().pool(), nullptr);
    }
    std::vector<pid_t> workers;
    {
        dravo::testing::TempDir dir;
        RunningServer s(dir, 2);
        there = s.produce(job);
        ASSERT_NE(s.server->production().generator().pool(), nullptr);
        // The ids are copied out of the block because they are looked up again once the server is
        // gone.
        workers = s.server->production().generator().pool()->pids();
        // The pool is capped by the processor's threads: with 2 configured, a machine with one
        // hardware thread gets a single worker.
        EXPECT_EQ(workers.size(), std::min(2u, std::thread::hardware_concurrency()));

        // A design the server does not have fails the production, not the worker.
        const label::ProduceResult missing = s.produce({.id = "nothing"});
        // A failed production still returns a result: the page count is 0 and the pdf carries the
        // error's text, here with the id of the design. That is also why the assertions below
        // print the pdf.
        EXPECT_EQ(missing.pageCount, 0);
        EXPECT_NE(missing.pdf.value_or("").find("nothing"), std::string::npos);
        EXPECT_EQ(s.server->production().generator().pool()->pids(), workers);
    }
    ASSERT_EQ(here.pageCount, 2) << here.pdf.value_or("");
    ASSERT_EQ(there.pageCount, 2) << there.pdf.value_or("");
    EXPECT_EQ(words(*there.pdf), words(*here.pdf));
    EXPECT_EQ(there.labelPos, here.labelPos);
    EXPECT_EQ(base::toJson(base::Json(there.jobMeta)), base::toJson(base::Json(here.jobMeta)));
    // None outlives the server.
    for (pid_t pid : workers)
        EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << pid;
}

// With a single worker there is no doubt which process takes the job: the first job proves it
// works, the second gets it killed, the third must run on its successor.
TEST(LabelProduction, AJobWhoseWorkerIsKilledFailsAndTheWorkerIsReplaced)
{
    dravo::testing::TempDir dir;
    RunningServer s(dir, 1);
    ASSERT_EQ(s.produce({.id = "D1", .count = 1}).pageCount, 1);
    const pid_t first = s.server->production().generator().pool()->pids().at(0);
    // Set before the job starts, as the handler reads it on the server's thread while produce() is
    // waiting here.
    victim = first;
    // A lost worker surfaces as an exception, unlike a missing design, which comes back as a
    // result with 0 pages.
    EXPECT_THROW(s.produce({.id = "victim"}), label::WorkerError);
    // Cleared so that no later request can signal this pid, which the system is free to give to
    // another process.
    victim = 0;
    // Signal 0 delivers nothing and only looks the process up. A killed child that nobody has
    // waited for still counts as existing, so ESRCH proves that it was reaped too.
    EXPECT_TRUE(::kill(first, 0) != 0 && errno == ESRCH) << "the killed worker was not reaped";
    const std::vector<pid_t> now = s.server->production().generator().pool()->pids();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], first);
    EXPECT_EQ(s.produce({.id = "D1", .count = 1}).pageCount, 1);
}

// The label refers to its shelf tag through the column "article", and the field prints "$colors",
// which is not in the CSV data and has to come from the tag's record.
const char* kShelfDesign = R"([{"type": "#Label", "form": {"label_page_format": "pt",
    "label_page_width": "100", "label_page_height": "100", "label_data_format": "csv",
    "label_reference_type": "ESL", "label_indirect_reference": "YES",
    "label_reference": {"type": "dynamic", "xPath": "article"}}},
  {"type": "field", "position": {"top": 10, "left": 10, "width": 80, "height": 40},
   "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "$colors"}}}])";

std::string fileBytes(const std::string& path)
{
    return base::readFile(path);
}

TEST(LabelProduction, WorkersFindShelfLabelsInTheDatabaseWithoutWritingIt)
{
    dravo::testing::TempDir dir;
    RunningServer s(dir, 1);
    // Tag T1 is bound to the article ART for user u1. The CSV row "ART" must lead to it.
    records::Binding tag = records::Binding::make("T1", "ART", "u1");
    tag.baseStation = "B7";
    tag.xSize = 296;
    tag.ySize = 128;
    tag.colors = "BWR";
    store::put(s.server->store().database(), tag);

    // Read after the tag is stored, so any later difference in the file comes from the production.
    const std::string before = fileBytes(dir / "db/dravo.db");
    std::optional<label::ProduceResult> produced;
    {
        // Another connection holds the write lock, as the user tool may: a worker that only
        // reads is not held up by it, one that asked to write would fail after the busy time.
        // The design comes as text, since the server's own reads wait for the lock.
        store::Database writer(store::DatabaseSettings::fromConfig(*s.config));
        // Held to the end of the block, so the lock covers the whole production. The result is
        // declared outside to outlive it.
        store::DbAccess holding(writer);
        const auto start = std::chrono::steady_clock::now();
        produced = s.produce(
            {.code = kShelfDesign, .data = std::string("article\nART\n"), .userId = "u1"});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
    const label::ProduceResult& r = *produced;
    ASSERT_EQ(r.pageCount, 1) << r.pdf.value_or("");
    // Only "ART" comes from the job's data; base station, size and colors are the values stored
    // with the tag above.
    EXPECT_EQ(base::toJson(base::Json(r.jobMeta)),
              R"({"type": "ESL", "labels": {"1": {"target": "ART", "base": "B7", "xSize": 296, )"
              R"("ySize": 128, "colors": "BWR"}}})");
    EXPECT_NE(dravo::testing::PdfFile(*r.pdf).text().find("BWR"), std::string::npos);
    EXPECT_EQ(fileBytes(dir / "db/dravo.db"), before) << "a worker changed the database";
    // Another user's job finds no tag of u1's.
    const label::ProduceResult other =
        s.produce({.code = kShelfDesign, .data = std::string("article\nART\n"), .userId = "u2"});
    EXPECT_EQ(base::toJson(*other.jobMeta.find("labels")), "{}");
}

TEST(LabelProduction, WorkersReadTheDesignsDataFileAndFailWhenTheServerCannotGiveIt)
{
    dravo::testing::TempDir dir;
    RunningServer s(dir, 1);
    // A data file is kept as a design record too, with the status Data and the CSV text as its
    // code.
    records::Design data = records::Design::make("F1", "u1", records::design_status::Data);
    data.code = "name\nFile 1\nFile 2\n";
    store::put(s.server->store().database(), data);
    const auto withData = [&](const std::string& id, const std::string& file) {
        records::Design design = records::Design::make(id, "u1", records::design_status::Design);
        // Replaces the 5 characters of "csv" with its quotes, so for F1 the form reads
        // "label_data_format": "csv", "label_data": "F1".
        design.code = std::string(kDesign).replace(std::string(kDesign).find("\"csv\""), 5,
                                                   R"("csv", "label_data": ")" + file + "\"");
        store::put(s.server->store().database(), design);
    };
    withData("D2", "F1");
    // No record has the id "failing"; the handler above answers it with status 500, which the
    // error text must repeat.
    withData("D3", "failing");

    // DesignDataFile stands for data named by the design itself instead of text sent with the job.
    // Its two rows fit on one page.
    const label::ProduceResult read = s.produce({.id = "D2", .data = label::DesignDataFile{}});
    ASSERT_EQ(read.pageCount, 1) << read.pdf.value_or("");
    EXPECT_NE(words(*read.pdf).find("File 1 File 2"), std::string::npos) << words(*read.pdf);
    // A data file the server fails to give must not turn into a job drawn without data.
    const label::ProduceResult failed = s.produce({.id = "D3", .data = label::DesignDataFile{}});
    EXPECT_EQ(failed.pageCount, 0);
    EXPECT_NE(failed.pdf.value_or("").find("500"), std::string::npos) << failed.pdf.value_or("");
}

TEST(LabelProduction, WorkersReadFromTheConfiguredAddressOrTheServersOwnListener)
{
    // Builds a configuration of just the two settings involved; `listening` is the port the
    // listener really got, 0 when there is none.
    const auto url = [](std::string_view configured, base::Json plain,
                        std::uint16_t listening = 0) {
        return app::dataSourceUrl(
            base::Config(base::Json(base::JsonObject{
                {"datasource", base::Json(base::JsonObject{{"url", base::Json(configured)}})},
                {"web", base::Json(base::JsonObject{{"plainServer", std::move(plain)}})}})),
            listening);
    };
    // A configured address wins over the listener's, whatever port that has.
    EXPECT_EQ(url("http://10.0.0.2:81/cacheGet", "tcp:9090"), "http://10.0.0.2:81/cacheGet");
    EXPECT_EQ(url("", "tcp:9090:interface=127.0.0.1"), "http://127.0.0.1:9090/cacheGet");
    EXPECT_EQ(url("", "tcp:9090"), "http://127.0.0.1:9090/cacheGet");
    EXPECT_EQ(url("", "tcp:9090:interface=0.0.0.0"), "http://127.0.0.1:9090/cacheGet");
    // Colons separate the parts of an endpoint, so those of an IPv6 address are escaped there; the
    // URL needs brackets instead.
    EXPECT_EQ(url("", "tcp:9090:interface=\\:\\:1"), "http://[::1]:9090/cacheGet");
    // A port chosen by the system is the one the listener was given.
    EXPECT_EQ(url("", "tcp:0:interface=127.0.0.1", 4711), "http://127.0.0.1:4711/cacheGet");
    // A port fixed in the endpoint is used as it is, even when another listening port is passed.
    EXPECT_EQ(url("", "tcp:9090", 4711), "http://127.0.0.1:9090/cacheGet");
    // Nothing a worker could reach.
    EXPECT_THROW(url("", "tcp:0"), base::ValueError);
    EXPECT_THROW(url("", ""), base::ValueError);
    EXPECT_THROW(url("", nullptr), base::ValueError);
}

} // namespace
