#include "base/config.h"
#include "base/log.h"
#include "base/registry.h"
#include "ops/browser_start.h"
#include "ops/client_log.h"
#include "ops/registration.h"
#include "ops/restart_handler.h"
#include "support/eventually.h"
#include "support/local_requests.h"
#include "support/temp_dir.h"
#include "web/application.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

using namespace dravo;

namespace {

struct Peer {
    std::string remote = "127.0.0.1";
    std::string local = "127.0.0.1";
};

/// The operations pages behind one application, served as connections would be.
struct Site {
    Site() : config(base::parseJson(R"({"runId": "run-7", "restart": {"count": 3}})"))
    {
        ops::registerHandlers(registry);
        services.provide(config);
    }

    net::HttpResponse serve(const std::string& method, const std::string& target,
                            const std::string& body = "", Peer peer = {},
                            const std::string& type = "application/x-www-form-urlencoded")
    {
        dravo::testing::Pairs headers{{"Host", "labels.example:8080"}};
        if (!body.empty())
            headers.emplace_back("Content-Type", type);
        net::HttpRequest raw = dravo::testing::rawRequest(method, target, headers, body);
        raw.remoteAddress = peer.remote;
        raw.localAddress = peer.local;
        return dravo::testing::serveLocally(app, std::move(raw)).raw;
    }

    base::Config config;
    base::Registry registry;
    web::Services services;
    web::Application app{{{"/log", "log.LogHandler"},
                          {"/debug", "debug.DebugHandler"},
                          {"/exit", "standalone.browser.ExitHandler"},
                          {"/restart", "standalone.restart.RestartHandler"}},
                         registry,
                         services};
};

/// What reached the handlers of the logger "log".
struct LogCapture {
    LogCapture() { handler->setLevel(base::LogLevel::Debug); }
    std::shared_ptr<base::MemoryLogHandler> handler = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scope{handler, "log"};
};

const char* kPost = "name=page.editor&levelno=30&levelname=WARNING&msg=Saved+%25s&args=%28%29"
                    "&created=12.25&relativeCreated=1500.5&msecs=250&pathname=%2Fjs%2Fed.js"
                    "&lineno=42&page=%2Fjqedit.html";

TEST(ClientLog, APostedRecordReachesTheHandlersAsThePageMadeIt)
{
    Site site;
    LogCapture log;
    // The logger's own level does not apply to a record handed in whole.
    base::logger("log").setLevel(base::LogLevel::Critical);
    net::HttpResponse answer = site.serve("POST", "/log", kPost);
    base::logger("log").setLevel(base::LogLevel::NotSet);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "");
    ASSERT_EQ(log.handler->records().size(), 1u);
    const base::LogRecord r = log.handler->records()[0];
    EXPECT_EQ(r.logger, "page.editor");
    EXPECT_EQ(r.level, base::LogLevel::Warning);
    EXPECT_EQ(r.message, "Saved %s"); // no arguments: never formatted
    EXPECT_EQ(std::chrono::duration<double>(r.created.time_since_epoch()).count(), 12.25);
    EXPECT_EQ(r.relativeCreated, 1500.5);
    EXPECT_EQ(r.msecs, 250);
    base::LogFormatter format("%(name)s %(levelname)s %(pathname)s:%(lineno)s %(page)s "
                              "%(msecs)s %(message)s");
    EXPECT_EQ(format.format(r), "page.editor WARNING /js/ed.js:42 /jqedit.html 250 Saved %s");
}

TEST(ClientLog, PostedTextNeverBreaksALineNorActsAsAFormat)
{
    Site site;
    LogCapture log;
    site.serve(
        "POST", "/log",
        "name=x&levelname=ERROR&msg=a%0D%0AINFO+root%3A+forged+%25s+%7B%7D&args=%28%271%27%2C%29"
        "&created=1&relativeCreated=2&msecs=3&extra%0A=v%0Dw");
    ASSERT_EQ(log.handler->records().size(), 1u);
    const base::LogRecord r = log.handler->records()[0];
    EXPECT_EQ(r.level, base::LogLevel::Error); // no levelno: the level's name counts
    EXPECT_EQ(r.message, "a\\r\\nINFO root: forged %s {}");
    EXPECT_EQ(r.attributes.at("args"), "('1',)");
    EXPECT_EQ(r.attributes.at("extra\\n"), "v\\rw");
}

TEST(ClientLog, HandlerLevelsApplyToPostedLevels)
{
    Site site;
    LogCapture log;
    log.handler->setLevel(base::LogLevel::Warning);
    site.serve("POST", "/log",
               "levelno=20&levelname=INFO&msg=m&args=()&created=1&relativeCreated=1&msecs=1");
    site.serve("POST", "/log",
               "levelno=x&levelname=error&msg=m&args=()&created=1&relativeCreated=1&msecs=1");
    ASSERT_EQ(log.handler->records().size(), 1u);
    EXPECT_EQ(log.handler->records()[0].level, base::LogLevel::Error);
}

TEST(ClientLog, APostItCannotReadIsLoggedAndStillAnsweredEmpty)
{
    struct Case {
        const char* body;
        const char* type;
    };
    const Case cases[] = {
        {"msg=m&created=1&relativeCreated=1&msecs=1", "application/x-www-form-urlencoded"},
        {"args=()&created=twelve&relativeCreated=1&msecs=1", "application/x-www-form-urlencoded"},
        {"args=()&created=1,5&relativeCreated=1&msecs=1", "application/x-www-form-urlencoded"},
        {"args=()&created=1&msecs=1", "application/x-www-form-urlencoded"},
        {R"j({"args": "()", "created": 1})j", "application/json"},
    };
    for (const Case& c : cases) {
        Site site;
        LogCapture log;
        net::HttpResponse answer = site.serve("POST", "/log", c.body, {}, c.type);
        EXPECT_EQ(answer.status, 200) << c.body;
        EXPECT_EQ(answer.body, "") << c.body;
        ASSERT_EQ(log.handler->records().size(), 1u) << c.body;
        EXPECT_EQ(log.handler->records()[0].message, "LogHandler") << c.body;
        EXPECT_EQ(log.handler->records()[0].level, base::LogLevel::Error) << c.body;
    }
}

TEST(DebugPage, SetsTheCookieAndSendsTheBrowserHome)
{
    Site site;
    net::HttpResponse answer = site.serve("GET", "/debug");
    EXPECT_EQ(answer.status, 302);
    EXPECT_EQ(answer.headers.get("Location"), "http://labels.example:8080/");
    EXPECT_EQ(answer.headers.get("Set-Cookie"), "DEBUG=True; path=/;");
}

TEST(ExitPage, StopsTheServerOnlyForThisMachine)
{
    Site site;
    std::atomic<int> stops{0};
    ops::setBrowserStop([&stops] { ++stops; });
    struct Case {
        const char* method;
        Peer peer;
        int status;
    };
    const Case cases[] = {
        {"GET", {"127.0.0.1", "127.0.0.1"}, 200},
        {"POST", {"127.8.9.1", "127.0.0.1"}, 200},
        {"GET", {"::1", "::1"}, 200},
        {"GET", {"::ffff:127.0.0.1", "::ffff:127.0.0.1"}, 200},
        {"GET", {"192.0.2.7", "192.0.2.7"}, 200}, // the listener's own address
        {"GET", {"192.0.2.8", "192.0.2.7"}, 403},
        {"POST", {"2001:db8::1", "2001:db8::2"}, 403},
        {"GET", {"", ""}, 403},
    };
    int expected = 0;
    for (const Case& c : cases) {
        net::HttpResponse answer = site.serve(c.method, "/exit", "", c.peer);
        EXPECT_EQ(answer.status, c.status) << c.peer.remote;
        expected += c.status == 200;
        EXPECT_EQ(stops, expected) << c.peer.remote;
    }
    // Internal requests of this process count as this machine.
    EXPECT_EQ(site.app.getResponse("GET", "/exit").status, 200);
    EXPECT_EQ(stops, expected + 1);

    ops::setBrowserStop(nullptr);
    EXPECT_EQ(site.serve("GET", "/exit").status, 500);
}

/// Puts a stand-in for `program` first on PATH for the life of the object; it appends its
/// arguments, one line a call, to a file and ends with `status`.
struct StandIn {
    StandIn(const std::string& program, int status = 0, double sleepSeconds = 0)
    {
        std::ostringstream script;
        script << "#!/bin/sh\n";
        if (sleepSeconds > 0)
            script << "sleep " << sleepSeconds << "\n";
        script << "echo \"$# $*\" >> '" << calls() << "'\nexit " << status << "\n";
        dir.write(program, script.str());
        std::filesystem::permissions(dir / program, std::filesystem::perms::owner_all);
        oldPath = std::getenv("PATH");
        setenv("PATH", (dir.path().string() + ":" + oldPath).c_str(), 1);
    }
    ~StandIn() { setenv("PATH", oldPath.c_str(), 1); }

    std::string calls() const { return dir / "calls"; }
    std::vector<std::string> lines() const
    {
        std::ifstream in(calls());
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    dravo::testing::TempDir dir;
    std::string oldPath;
};

TEST(RestartPage, CountsInternalRequestsDownAndThenRestartsEveryTime)
{
    Site site;
    StandIn shutdown("shutdown");
    const std::string accepted = "/restart?runId=" + site.config.runId();
    for (const char* refused : {"/restart", "/restart?runId=other", "/restart?runId="})
        EXPECT_EQ(site.serve("GET", refused).status, 200);
    EXPECT_FALSE(ops::restartCountLeft());
    EXPECT_EQ(site.serve("POST", accepted).status, 405);

    LogCapture log;
    base::ScopedLogHandler restartLog{log.handler, "restart"};
    base::logger("restart").setLevel(base::LogLevel::Info);
    EXPECT_EQ(site.serve("GET", accepted).status, 200);
    EXPECT_EQ(site.serve("GET", accepted).status, 200);
    EXPECT_TRUE(shutdown.lines().empty());
    EXPECT_EQ(site.serve("GET", accepted).status, 200);
    EXPECT_EQ(shutdown.lines(), (std::vector<std::string>{"1 -r"}));
    EXPECT_TRUE(log.handler->contains("Restarting system"));
    EXPECT_EQ(site.serve("GET", "/restart?runId=nope").status, 200);
    EXPECT_EQ(site.serve("GET", accepted).status, 200);
    EXPECT_EQ(shutdown.lines().size(), 2u);
    EXPECT_EQ(ops::restartCountLeft(), -1);

    StandIn failing("shutdown", 4);
    EXPECT_EQ(site.serve("GET", accepted).status, 200);
    EXPECT_TRUE(log.handler->contains("The restart command failed (exit status 4)"));
}

TEST(StartBrowser, OpensTheSingleUserPageWithoutWaitingForTheLauncher)
{
    // The launcher notes its call only after a pause: that the note is not there yet when the
    // start returns shows that the start did not wait for it.
    StandIn launcher("xdg-open", 0, 3);
    std::atomic<int> stops{0};
    ops::StartBrowser start("http://127.0.0.1:8080", [&stops] { ++stops; });
    EXPECT_TRUE(launcher.lines().empty());
    dravo::testing::eventually([&] { return !launcher.lines().empty(); });
    EXPECT_EQ(launcher.lines(),
              (std::vector<std::string>{"1 http://127.0.0.1:8080/singleuser.html"}));
    ops::callBrowserStop();
    EXPECT_EQ(stops, 1);
}

} // namespace
