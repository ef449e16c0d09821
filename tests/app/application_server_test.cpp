/*
 * Runs the whole application server in process on a configuration written to a temporary
 * directory, and checks its start, its serving, its stop and the faults that end a start. The
 * `Server` fixture writes and loads the configuration, fills the registry and builds the server; a
 * test then calls `prepare()`, and where it needs the loop it has `run()` on one thread and
 * `stop()` called from another. Tasks report through `tasksRun` under `taskMutex`, devices through
 * `deviceLog`, and log lines through one memory handler. The task state and that handler belong to
 * the process, so they outlast a test, while devices, loop and registry belong to one `Server`.
 */
#include "app/application_server.h"
#include "app/network_devices.h"
#include "app/registration.h"
#include "base/clock.h"
#include "base/config.h"
#include "base/log.h"
#include "base/registry.h"
#include "devices/device_directory.h"
#include "font/font_catalogue.h"
#include "jobs/job_store.h"
#include "label/commands/command_forms.h"
#include "label/description/json_cmd_table.h"
#include "label/description/shelf_records.h"
#include "net/event_loop.h"
#include "net/http_client.h"
#include "production/label_devices.h"
#include "support/eventually.h"
#include "support/loopback.h"
#include "support/temp_dir.h"
#include "web/dynamic_file.h"
#include "web/gzip_file_resource.h"
#include "web/packaged_file_resource.h"
#include "web/root_resource.h"
#include "web/task_queue.h"
#include "web/validated_task_handler.h"
#include "web/wildcard_resource.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace dravo;

namespace {

// The one handler of the process. The first call makes it and registers its class name, and the
// registered factory hands out that same object, so what a server logs through its configuration
// can be read back here.
std::shared_ptr<base::MemoryLogHandler> memoryLog()
{
    static auto handler = [] {
        auto h = std::make_shared<base::MemoryLogHandler>();
        // The lambda holds its own share of `h`, so the handler lives as long as the registration
        // does.
        base::registerLogHandlerClass("test.Memory", [h](const base::Json&) { return h; });
        return h;
    }();
    return handler;
}

// Guards `tasksRun` and `heldGoes`, which the test's thread and the tasks' threads both touch.
std::mutex taskMutex;
// Signalled for three things: a held task has begun, a task is done, and the held task may go on.
// A wake-up therefore says nothing by itself, and waits need a predicate.
std::condition_variable taskDone;
// The jobs in the order they ran. A held job leaves two entries, "held begun" and "held"; another
// job leaves one at its end.
std::vector<std::string> tasksRun;
/// A task for the job "held" runs until this is set.
bool heldGoes = false;

class RecordTask : public web::ValidatedTaskHandler {
protected:
    void process() override
    {
        // A `unique_lock`, because the wait below has to give up the mutex: the test reads
        // `tasksRun` and sets `heldGoes` while the task is held.
        std::unique_lock lock(taskMutex);
        if (request().get("job") == "held") {
            tasksRun.push_back("held begun");
            taskDone.notify_all();
            // Returns at once when `heldGoes` is already set, so a test that wants the task to
            // hang must clear it first.
            taskDone.wait(lock, [] { return heldGoes; });
        }
        tasksRun.push_back(request().get("job"));
        taskDone.notify_all();
    }
};

/// A device that notes its making and its end.
struct TestDevice {
    TestDevice(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name))
    {
        // `this->` matters: the parameter `name` has just been moved from, and the unqualified
        // name would mean the parameter.
        log.push_back("made " + this->name);
    }
    ~TestDevice() { log.push_back("gone " + name); }
    // A reference to the fixture's `deviceLog`, which the destructor still writes to; the vector
    // must outlive the device.
    std::vector<std::string>& log;
    std::string name;
};

// A network printer as a driver makes one: it prints by being asked, and never connects.
struct PrintingDevice : devices::ControllableFactory, production::PdfPrinter {
    using ControllableFactory::ControllableFactory;
    // Answering with itself is what brings this device into the printing table; a device without a
    // printer enters the device pages alone.
    production::PdfPrinter* printer() override { return this; }
    bool printPdf(const std::string&) override { return true; }
};

struct Server {
    // The handler comes first, so that "test.Memory" is registered before a configuration that
    // names it is used, and so that `contains()` finds nothing logged for an earlier server.
    Server(const dravo::testing::TempDir& dir, std::string overrides)
    {
        memoryLog()->clear();
        std::string file = dir.write("server.json", overrides);
        // The run id of this server. Requests in the tests that carry `runId=other` differ from it
        // and are refused.
        config.emplace(base::Config::load(file, {.runId = "run-7"}));
        app::registerAll(registry);
        registry.add<web::HandlerFactory>("jobqueue.ProduceHandler",
                                          web::handlerFactory<RecordTask>());
        // Notes the entry's name and its "x": an entry "second" with "x": "2" logs "made
        // second:2". The lambda keeps `this`, so a `Server` must stay where it was built.
        registry.add<app::DeviceFactory>("test.devices.Good", [this](const app::DeviceContext& c) {
            EXPECT_EQ(&c.loop, &loop);
            return std::make_shared<TestDevice>(deviceLog, c.name + ":" + c.entry.get("x", ""));
        });
        registry.add<app::DeviceFactory>("test.devices.Printer",
                                         app::networkDevice<PrintingDevice>());
        // The return type is written out because the body does nothing but throw, from which
        // `void` would be deduced.
        registry.add<app::DeviceFactory>("test.devices.Bad",
                                         [](const app::DeviceContext&) -> std::shared_ptr<void> {
                                             throw base::ValueError("no such printer");
                                         });
        // Counts how often the cron handler is made. The `int` is just an object to hand back.
        registry.add<app::CronFactory>("standalone.cron.CronHandler",
                                       [this](net::EventLoop&, web::Application&) {
                                           ++cronMade;
                                           return std::make_shared<int>(0);
                                       });
        // Built last, since it takes the configuration, the registry and the loop. Factories are
        // looked up in `prepare()`, so a test may still add some to `registry` before that call.
        server.emplace(*config, registry, loop);
    }

    // Gets `path` and returns status and body as one text, "200 asset", or "200 " with the blank
    // when the body is empty. The call blocks, so the loop must be running on another thread; the
    // time-out bounds the wait if it does not answer.
    std::string fetch(const std::string& path, std::uint16_t port)
    {
        net::HttpClientRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(port) + path;
        request.timeout = std::chrono::seconds(10);
        net::HttpClientResponse out = net::HttpClient::fetch(request);
        return std::to_string(out.status) + " " + out.body;
    }

    // The order of the members counts: they are destroyed from the last to the first, so the
    // server and its devices go while `deviceLog`, the registry, the configuration and the loop
    // still exist.
    net::EventLoop loop;
    std::optional<base::Config> config;
    base::Registry registry;
    std::vector<std::string> deviceLog;
    int cronMade = 0;
    // An optional, so that a test can end the server with `reset()` and then look at `deviceLog`
    // or at its weak pointers while the rest of the fixture stands.
    std::optional<app::ApplicationServer> server;
};

// One member of the configuration object, without outer braces or a comma. The root logger takes
// everything from DEBUG up, so the tests can look for messages of any level.
const char* kLogging = R"("logging": {"conf": {"version": 1,
    "handlers": {"memory": {"class": "test.Memory", "level": "DEBUG"}},
    "root": {"level": "DEBUG", "handlers": ["memory"]}}})";

/// A configuration over conf/default.json whose database lives in `dir`.
std::string configText(const dravo::testing::TempDir& dir, std::string_view web,
                       std::string_view rest = "")
{
    const std::string db = dir / "db/dravo.db";
    // `web` is put inside the braces of "web", while `rest` holds further top-level members. An
    // empty `rest` adds no comma, which would otherwise leave the JSON with a trailing one.
    return "{" + std::string(kLogging) + ", \"web\": {" + std::string(web) + "}" +
           R"(, "database": {"primaryFile": ")" + db + R"(", "backupFile": ")" + db +
           R"(.bak", "connectParms": {"database": ")" + db + R"("}})" +
           (rest.empty() ? "" : ", " + std::string(rest)) + "}";
}

} // namespace

// Follows one server through its life: what `prepare()` has built before the loop runs, then
// requests and a task on the running loop, then a stop while clients are connected, and last the
// order in which the devices go.
TEST(ApplicationServer, StartsInOrderServesAndStopsWithAConnectionOpen)
{
    dravo::testing::TempDir dir;
    dir.write("pages/single.page", "single page");
    dir.write("assets/v1/a.txt", "asset");
    // Port 0 lets the system pick a free port, which is read back from `ports()`. In the joined
    // text `/` binds tighter than `+`, so each path is complete before it is appended.
    std::string serve = R"("plainServer": "tcp:0:interface=127.0.0.1", "serve": {
        "single": {"file": ")" +
                        dir / "pages/single.page" + R"(", "mimeType": "text/x-page"},
        "wild": {"file": ")" +
                        dir / "assets" + R"(", "wildCard": true},
        "wildgz": {"file": ")" +
                        dir / "assets" + R"(", "wildCard": true, "gzip": true},
        "plaingz": {"file": ")" +
                        dir / "assets" + R"(", "wildCard": false, "gzip": true, "mimeType": "x/y"},
        "static": ")" + dir / "assets" +
                        R"("})";
    // "second" stands before "first" on purpose: an order by name would swap them, so the checks
    // below can tell configuration order from sorted order.
    Server s(dir, configText(dir, serve, R"("interfaces": {"devices": {
        "second": {"entryPoint": "test.devices.Good", "x": "2"},
        "first": {"entryPoint": "test.devices.Good", "x": "1"}}},
        "cron": {"urls": ["/reorg"]}, "vision": {"supported": true},
        "lookup": {"supported": false})"));
    ASSERT_NO_THROW(s.server->prepare());

    // How a "serve" entry becomes a resource: "wildCard": true wraps a file resource in a
    // `WildcardResource`, and "gzip" picks the kind of that child. Without the wildcard the entry
    // is a `DynamicFile`, even with "gzip": true as in "plaingz". An entry that is a bare path
    // mounts a `GzipFileResource` directly. "css" is not named in this test's text at all.
    web::RootResource& root = s.server->root();
    EXPECT_TRUE(dynamic_cast<const web::DynamicFile*>(root.mounted("single")));
    auto* wild = dynamic_cast<const web::WildcardResource*>(root.mounted("wild"));
    ASSERT_TRUE(wild);
    EXPECT_TRUE(dynamic_cast<const web::PackagedFileResource*>(&wild->child()));
    auto* wildgz = dynamic_cast<const web::WildcardResource*>(root.mounted("wildgz"));
    ASSERT_TRUE(wildgz);
    EXPECT_TRUE(dynamic_cast<const web::GzipFileResource*>(&wildgz->child()));
    EXPECT_TRUE(dynamic_cast<const web::DynamicFile*>(root.mounted("plaingz")));
    EXPECT_TRUE(dynamic_cast<const web::GzipFileResource*>(root.mounted("static")));
    EXPECT_TRUE(dynamic_cast<const web::PackagedFileResource*>(root.mounted("css")));

    EXPECT_EQ(s.server->devices().names(), (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(s.deviceLog, (std::vector<std::string>{"made second:2", "made first:1"}));
    EXPECT_EQ(s.cronMade, 1);
    // The stored services are in place, on the database the configuration names.
    EXPECT_EQ(&s.server->services().get<store::Database>(), &s.server->store().database());
    // Job labels find groups and tag bindings in the same database.
    EXPECT_EQ(s.server->services().get<label::ShelfRecords>().getGroups("u1", true),
              std::vector<std::string>{"u1"});
    // The test itself makes no "db" folder, so a file here shows that the start created the folder
    // too.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "db/dravo.db"));
    // The command forms follow the configuration.
    const label::CommandSettings& commands =
        s.server->services().get<label::CommandForms>().settings();
    EXPECT_TRUE(commands.visionSupported);
    // The text commands offer the catalogue's fonts, those of font files among them.
    EXPECT_EQ(commands.fontList, font::fontCatalogue(*s.config).fontList);
    // Strictly more than the built-in list, which proves that fonts from files were added to it.
    EXPECT_GT(commands.fontList.size(), label::CommandSettings::builtInFontList().size());
    const auto& kinds = s.server->services().get<label::JsonCmdTable>();
    // "lookup" is switched off in this test's text. "reference" is not mentioned there, so the
    // `true` below is the value it has when nobody sets it.
    EXPECT_FALSE(kinds.labelSettings().lookupSupported);
    EXPECT_TRUE(kinds.labelSettings().referenceSupported);
    ASSERT_EQ(s.server->ports().size(), 1u);
    const std::uint16_t port = s.server->ports()[0];
    EXPECT_EQ(s.server->browserUrl(), "http://127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(memoryLog()->contains("DRAVO 1.12.0441 started"));
    EXPECT_TRUE(memoryLog()->contains("Starting second"));
    EXPECT_TRUE(memoryLog()->contains("Starting Cron Handler"));

    // The application answers in process before the loop runs; tasks wait for the loop.
    EXPECT_EQ(s.server->app().getResponse("GET", "/dform").status, 404);
    // With the loop not yet running the task is just queued; the empty `tasksRun` after it shows
    // that `add()` does not run the handler on the caller's thread.
    s.server->taskQueue().add("/produce", {{"job", "early"}});
    EXPECT_TRUE(tasksRun.empty());

    // `run()` blocks until `stop()`, so it gets a thread of its own and the test's thread stays
    // free to send requests.
    std::thread loop([&] { s.server->run(); });
    {
        // The predicate covers a task that finished before this wait began, whose notification is
        // already gone.
        std::unique_lock lock(taskMutex);
        EXPECT_TRUE(
            taskDone.wait_for(lock, dravo::testing::patience, [] { return !tasksRun.empty(); }));
    }
    EXPECT_EQ(tasksRun, (std::vector<std::string>{"early"}));
    EXPECT_EQ(s.fetch("/single/", port), "200 single page");
    // The wildcard passes over the one path segment behind the mount: "any" is dropped and
    // "v1/a.txt" is looked up under assets. "static" has no wildcard, so its path follows
    // directly.
    EXPECT_EQ(s.fetch("/wild/any/v1/a.txt", port), "200 asset");
    EXPECT_EQ(s.fetch("/static/v1/a.txt", port), "200 asset");
    EXPECT_EQ(s.fetch("/produce?runId=other", port), "200 "); // refused, and answered empty
    {
        // The answer has status 200 although the request was refused, so the unchanged list is the
        // proof that the handler's `process()` did not run.
        std::lock_guard lock(taskMutex);
        EXPECT_EQ(tasksRun, (std::vector<std::string>{"early"}));
    }

    // Two clients that would keep a connection open: one sends nothing, the other a request
    // without the blank line that ends its headers. The stop has to end both.
    dravo::testing::RawClient idle(port), stalled(port);
    stalled.send("GET /static/v1/a.txt HTTP/1.1\r\nHost: x\r\n"); // never finished
    const auto before = std::chrono::steady_clock::now();
    s.server->stop();
    loop.join();
    // Well within the connections' own time-outs (a minute), which a stop that waited for
    // them would reach.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    s.server.reset();
    // The log ends "gone first:1", "gone second:2", the reverse of how the devices were made.
    EXPECT_EQ(s.deviceLog.back(), "gone second:2"); // the last made goes first
}

// One task is held while the server stops. In the first round it is let go within a grace of 30
// seconds, in the second the grace of 0.3 seconds runs out first. In both rounds a task added
// after the stop must not run.
TEST(ApplicationServer, AStopLetsRunningTasksFinishForItsGraceAndDropsTheOthers)
{
    using namespace std::chrono_literals;
    for (const bool finishes : {true, false}) {
        dravo::testing::TempDir dir;
        Server s(dir, configText(dir, R"("plainServer": "tcp:0:interface=127.0.0.1")",
                                 finishes ? R"("server": {"stopGrace": 30})"
                                          : R"("server": {"stopGrace": 0.3})"));
        ASSERT_NO_THROW(s.server->prepare());
        const std::uint16_t port = s.server->ports()[0];
        {
            // This state is shared by the whole process. The second round would otherwise find
            // `heldGoes` still set by the first, and its task would not wait.
            std::lock_guard lock(taskMutex);
            tasksRun.clear();
            heldGoes = false;
        }
        s.server->taskQueue().add("/produce", {{"job", "held"}});
        std::thread loop([&] { s.server->run(); });
        {
            // Waits for "held begun", so that the stop meets a running task and not one still in
            // the queue.
            std::unique_lock lock(taskMutex);
            ASSERT_TRUE(taskDone.wait_for(lock, dravo::testing::patience,
                                          [] { return !tasksRun.empty(); }));
        }
        const auto before = std::chrono::steady_clock::now();
        s.server->stop(); // taken up on the loop a moment later
        // `stop()` returns before the loop has acted on it. The late task may be added only after
        // this message, or it could still be started as an ordinary one.
        ASSERT_TRUE(dravo::testing::eventually(
            [] { return memoryLog()->contains("Stopping: 1 running task(s) may finish"); }));
        s.server->taskQueue().add("/produce", {{"job", "late"}});
        std::this_thread::sleep_for(300ms); // a late task that ran would have begun meanwhile
        if (finishes) {
            // The server still serves while the task may finish, and ends once it has.
            EXPECT_EQ(s.fetch("/produce?runId=other", port), "200 ");
            {
                // Set under the mutex, so the change cannot fall between the task's look at
                // `heldGoes` and its going to sleep, which would lose the notification.
                std::lock_guard lock(taskMutex);
                heldGoes = true;
            }
            taskDone.notify_all();
            loop.join();
            // Far below the grace of 30 seconds, so the loop ended because the task did and not
            // because the time ran out.
            EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
        } else {
            // Past the grace the loop ends with the task still running; joining its thread
            // then waits for it.
            std::thread release([&] {
                // The result is not looked at here, so that the task is released even if the
                // message fails to come; otherwise `loop.join()` would hang. The check after the
                // joins reports such a failure.
                dravo::testing::eventually(
                    [] { return memoryLog()->contains("still running after server.stopGrace"); });
                std::lock_guard lock(taskMutex);
                heldGoes = true;
                taskDone.notify_all();
            });
            loop.join();
            release.join();
            EXPECT_TRUE(memoryLog()->contains("still running after server.stopGrace"));
        }
        // The held task ran to its end in either round, even past the grace, and "late" appears in
        // neither.
        std::lock_guard lock(taskMutex);
        EXPECT_EQ(tasksRun, (std::vector<std::string>{"held begun", "held"}))
            << "a task added after the stop never runs";
    }
}

// Each fault leaves `prepare()` as an exception, and devices made before the fault stay listed.
TEST(ApplicationServer, AFailingStepEndsTheStart)
{
    dravo::testing::TempDir dir;
    {
        // The factory of "c" throws after "a" and "b" were made. "d" would succeed but is not
        // reached, and neither is "e", whose unknown name would have raised a different error than
        // the `ValueError` expected here.
        Server s(dir, configText(dir, "", R"("interfaces": {"devices": {
            "a": {"entryPoint": "test.devices.Good"}, "b": {"entryPoint": "test.devices.Good"},
            "c": {"entryPoint": "test.devices.Bad"}, "d": {"entryPoint": "test.devices.Good"},
            "e": {"entryPoint": "test.devices.Nothing"}}})"));
        EXPECT_THROW(s.server->prepare(), base::ValueError);
        EXPECT_EQ(s.server->devices().names(), (std::vector<std::string>{"a", "b"}));
    }
    // An entry without a file, one with a file but neither "wildCard" nor "mimeType", and a
    // listener of a kind other than tcp or ssl. Each needs its own server, since the first fault
    // ends the start.
    const char* faults[] = {
        R"("serve": {"x": {"wildCard": true}})",
        R"("serve": {"x": {"file": "static"}})",
        R"("plainServer": "udp:80")",
    };
    for (const char* web : faults) {
        Server s(dir, configText(dir, web));
        EXPECT_THROW(s.server->prepare(), base::Error) << web;
    }
    {
        Server s(dir, configText(dir, "", R"("system": {"appendPath": "src"})"));
        EXPECT_THROW(s.server->prepare(), base::TypeError);
    }
    // Here the name itself is not registered, which gives an `ImportError`; in the first case the
    // factory was found and its own `ValueError` came through.
    Server s(dir, configText(dir, "",
                             R"("interfaces": {"devices": {"x": {"entryPoint": "nowhere.X"}}})"));
    EXPECT_THROW(s.server->prepare(), base::ImportError);
}

// The device must be reachable in two places after `prepare()`, as the job store's local printer
// and in the device directory, and the server must be its last owner.
TEST(ApplicationServer, TheLocalPrinterPlugsIntoTheJobStoreUntilTheServerEnds)
{
    dravo::testing::TempDir dir;
    const char* device = R"("interfaces": {"devices": {"local": {
        "entryPoint": "standalone.localprinter.LocalPrinter", "printerPattern": "Zebra"}}})";
    {
        // The loop never runs here, so the device never reaches its start and the spooler.
        Server s(dir, configText(dir, "",
                                 std::string(device) +
                                     R"(, "user": {"PRINTER_NAME_KEY": "AbCdEfGhIjKlMn"})"));
        ASSERT_NO_THROW(s.server->prepare());
        EXPECT_EQ(s.server->devices().names(), std::vector<std::string>{"local"});
        jobs::LocalTargets& targets = s.server->services().get<jobs::LocalTargets>();
        EXPECT_TRUE(targets.printer());
        // The device pages list it under its entry's name, and stop and start it.
        const auto& directory = s.server->services().get<devices::DeviceDirectory>();
        // A weak pointer, so that the test does not keep the device alive itself; each `lock()`
        // holds it for one statement. `expired()` after the reset then shows that no other owner
        // is left.
        std::weak_ptr<devices::Device> listed = directory.find("local");
        ASSERT_FALSE(listed.expired());
        EXPECT_EQ(listed.lock()->deviceStatus(), devices::DeviceStatus::Init);
        listed.lock()->stopDevice();
        EXPECT_EQ(listed.lock()->deviceStatus(), devices::DeviceStatus::Stopped);
        s.server.reset();
        EXPECT_TRUE(listed.expired()) << "the server's end lets go of it";
    }
    // Without its key the device would give printers ids that change: the start ends.
    Server s(dir, configText(dir, "", device));
    EXPECT_THROW(s.server->prepare(), base::ValueError);
}

// Both devices enter the directory, but only the one whose `printer()` returns something enters
// the printing table, where a lookup by its entry's name leads back to it.
TEST(ApplicationServer, NetworkDevicesEnterThePagesAndPrintersThePrintingTable)
{
    dravo::testing::TempDir dir;
    Server s(dir, configText(dir, "", R"("interfaces": {"devices": {
        "zebra": {"entryPoint": "test.devices.Printer"},
        "line": {"entryPoint": "standalone.nulldevice.NullDeviceFactory", "reconnectDelay": 1}}})"));
    ASSERT_NO_THROW(s.server->prepare());
    auto& directory = s.server->services().get<devices::DeviceDirectory>();
    auto& printing = s.server->services().get<production::LabelDevices>();
    ASSERT_EQ(directory.entries().size(), 2u);
    EXPECT_EQ(directory.entries()[0].first, "zebra") << "in configuration order";
    // Already connected although the loop has not run: the null device needs no turn of the loop
    // for that.
    EXPECT_EQ(directory.find("line")->deviceStatus(), devices::DeviceStatus::Connected);
    EXPECT_EQ(printing.printerNames(), std::vector<std::string>{"zebra"})
        << "only a device that prints is offered for printing";
    ASSERT_TRUE(printing.find("zebra")->printer()->printPdf("%PDF"));
    // Weak pointers again, since a shared one held by the test would keep the devices from
    // expiring.
    std::weak_ptr<devices::Device> line = directory.find("line");
    std::weak_ptr<production::LabelDevice> zebra = printing.find("zebra");
    s.server.reset();
    EXPECT_TRUE(line.expired() && zebra.expired()) << "the server's end lets go of its devices";
}

TEST(ApplicationServer, AnUnknownDeviceKindEndsTheStart)
{
    dravo::testing::TempDir dir;
    Server s(dir, configText(dir, "", R"("interfaces": {"devices": {
        "x": {"entryPoint": "standalone.nosuch.Factory"}}})"));
    EXPECT_ANY_THROW(s.server->prepare());
}

// The one listener given here cannot open, which leaves the server without a port. `holder` is
// declared before the server and so keeps the port taken for as long as the server exists.
TEST(ApplicationServer, APortInUseFailsTheStartWhenNoListenerOpens)
{
    dravo::testing::TempDir dir;
    const dravo::testing::HeldPort holder;
    const std::string busy = "tcp:" + std::to_string(holder.port()) + ":interface=127.0.0.1";
    Server s(dir, configText(dir, R"("plainServer": ")" + busy + R"(")"));
    EXPECT_THROW(s.server->prepare(), base::SystemError);
    EXPECT_TRUE(memoryLog()->contains("Cannot listen on " + busy));
}

// Listeners open with ssl first and plain second, and the browser gets the address of the last one
// that was opened. The cases are ssl alone, both, plain alone, and both with the plain port taken.
TEST(ApplicationServer, TheBrowserAddressFollowsTheLastListener)
{
    dravo::testing::TempDir dir;
    const std::string key = dir / "key.pem", cert = dir / "cert.pem";
    // Makes a throwaway self-signed certificate with the `openssl` program, which must be on the
    // path. The cases below cannot do without it, hence the ASSERT.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost "
                                "-days 1 -keyout " +
                                key + " -out " + cert + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string ssl = "ssl:0:privateKey=" + key + ":certKey=" + cert + ":interface=127.0.0.1";
    {
        // The host of the address comes from "interface" of "web", here localhost, although the
        // listener's own text binds it to 127.0.0.1.
        Server s(dir,
                 configText(dir, R"("sslServer": ")" + ssl + R"(", "interface": "localhost")"));
        s.server->prepare();
        EXPECT_EQ(s.server->browserUrl(),
                  "https://localhost:" + std::to_string(s.server->ports().at(0)));
        EXPECT_FALSE(memoryLog()->contains("Starting Cron Handler"));
        EXPECT_EQ(s.cronMade, 0);
    }
    {
        Server s(dir, configText(dir, R"("sslServer": ")" + ssl +
                                          R"(", "plainServer": "tcp:0:interface=127.0.0.1")"));
        s.server->prepare();
        // `ports()` keeps the opening order: index 0 is the ssl port, index 1 the plain one, and
        // the address follows index 1.
        ASSERT_EQ(s.server->ports().size(), 2u);
        EXPECT_EQ(s.server->browserUrl(),
                  "http://127.0.0.1:" + std::to_string(s.server->ports()[1]));
    }
    {
        // A null hides the lower file's listener, as an empty text does.
        Server s(dir, configText(
                          dir, R"("sslServer": null, "plainServer": "tcp:0:interface=127.0.0.1")"));
        s.server->prepare();
        ASSERT_EQ(s.server->ports().size(), 1u);
        EXPECT_TRUE(s.server->browserUrl().starts_with("http://"));
    }
    // One listener that opens is enough: the one that failed is logged, and the start goes on.
    const dravo::testing::HeldPort holder;
    const std::string busy = "tcp:" + std::to_string(holder.port()) + ":interface=127.0.0.1";
    Server s(dir,
             configText(dir, R"("sslServer": ")" + ssl + R"(", "plainServer": ")" + busy + R"(")"));
    EXPECT_NO_THROW(s.server->prepare());
    EXPECT_TRUE(memoryLog()->contains("Cannot listen on " + busy));
    // A listener that failed takes no place in `ports()`, so an index there need not match the
    // order of the configuration.
    EXPECT_EQ(s.server->ports().size(), 1u);
}

TEST(ApplicationServer, TheIntegratedBrowserOpensOnlyWithAnAddress)
{
    dravo::testing::TempDir dir;
    const char* browser = R"("integratedBrowser": {"startBrowser": true})";
    for (bool listening : {true, false}) {
        Server s(dir, configText(dir,
                                 listening ? R"("plainServer": "tcp:0:interface=127.0.0.1")"
                                           : R"("plainServer": "")",
                                 browser));
        std::vector<std::string> opened;
        // Added after the server was built but before `prepare()`, which is when the browser is
        // opened. The factory notes the address in place of starting a program.
        s.registry.add<app::BrowserFactory>(
            "standalone.browser.StartBrowser",
            [&opened](const std::string& url, std::function<void()>) {
                opened.push_back(url);
                return std::make_shared<int>(0);
            });
        s.server->prepare();
        if (listening) {
            // Comparing the whole list also checks that the browser was opened once and not once
            // more.
            EXPECT_EQ(opened, std::vector<std::string>{s.server->browserUrl()});
        } else {
            EXPECT_TRUE(opened.empty());
            EXPECT_TRUE(memoryLog()->contains("the integrated browser is not opened"));
        }
    }
}

// Starts one device of each network printer kind under the name that a configuration uses for it,
// and checks that all of them are offered for printing.
TEST(ApplicationServer, TheNetworkPrintersStartUnderTheirDottedNames)
{
    dravo::testing::TempDir dir;
    const std::string kinds[] = {"standalone.lpr.LprFactory",
                                 "standalone.lpr.PrinterFactory2",
                                 "standalone.lpr.PrinterFactory3",
                                 "standalone.zebra.PrinterFactory",
                                 "standalone.zebra.ZebraPrinterFactory2",
                                 "standalone.zebra.ZebraLprFactory",
                                 "standalone.markoprint.MarkoPrinterFactory"};
    std::string devices;
    std::vector<std::string> names;
    for (const std::string& kind : kinds) {
        // The size before the push is the index, so the names run from "p0" for the first kind to
        // "p6" for the seventh; "p3" is `standalone.zebra.PrinterFactory`.
        names.push_back("p" + std::to_string(names.size()));
        devices += (devices.empty() ? "" : ",") + ("\"" + names.back() + "\": {\"entryPoint\": \"" +
                                                   kind + "\", \"printer\": \"127.0.0.1:9\"}");
    }
    Server s(dir, configText(dir, "", R"("interfaces": {"devices": {)" + devices + "}}"));
    ASSERT_NO_THROW(s.server->prepare());
    auto& printing = s.server->services().get<production::LabelDevices>();
    EXPECT_EQ(printing.printerNames(), names);
    EXPECT_EQ(printing.find("p3")->rawConverter(), nullptr) << "the standing Zebra link has none";
    EXPECT_NE(printing.find("p0")->rawConverter(), nullptr);
    // Ended as a server ends: its loop serves a while, so that the devices' first attempts
    // (refused at once) are over, until it is stopped; then the devices go.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        s.server->stop();
    });
    s.server->run();
    stopper.join();
}

// The device is listed as soon as `prepare()` returns, but becomes active only on the running
// loop.
TEST(ApplicationServer, TheWatchedFolderEntersTheDevicePagesAndStartsASecondLater)
{
    dravo::testing::TempDir dir;
    std::filesystem::create_directory(dir.path() / "in");
    const std::string device = R"("interfaces": {"devices": {"erp": {
        "entryPoint": "standalone.enterprisead.EnterpriseAdapter", "ingestDir": ")" +
                               (dir / "in") + R"(", "ingestMask": "*.xml", "doneDir": "",
        "errorDir": "", "description": {}, "routeSelectors": {}}}})";
    Server s(dir, configText(dir, "", device));
    ASSERT_NO_THROW(s.server->prepare());
    auto& directory = s.server->services().get<devices::DeviceDirectory>();
    std::shared_ptr<devices::Device> erp = directory.find("erp");
    ASSERT_TRUE(erp);
    EXPECT_EQ(erp->deviceStatus(), devices::DeviceStatus::Init);
    bool started = false;
    // Stops the server whether or not the device became active, so that `run()` returns in either
    // case. `started` is written on this thread and read after the join, which needs no lock.
    std::thread stopper([&] {
        started = dravo::testing::eventually(
            [&] { return erp->deviceStatus() == devices::DeviceStatus::Active; });
        s.server->stop();
    });
    s.server->run();
    stopper.join();
    EXPECT_TRUE(started);
    // The test's own shared pointer has to go before the server does, or it would keep the device
    // alive and `expired()` would be false.
    std::weak_ptr<devices::Device> gone = erp;
    erp.reset();
    s.server.reset();
    EXPECT_TRUE(gone.expired());
}
