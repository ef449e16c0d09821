/*
 * Feeds change-request files to the watched folder device and checks the jobs that come out and
 * the folder each file ends in. FolderServer joins a job store, a real "/submit" application and
 * three temporary folders, so a file passes through parsing, route lookup, submission and the
 * final move without a network. The WatchedFolder tests call EventHandler directly on the test
 * thread; the EnterpriseAdapter tests let the device find the files itself on the server's loop
 * and poll for the result. The last test runs the command line tool as a child process and follows
 * it through its log.
 */
#include "auth/accounts.h"
#include "auth/records.h"
#include "base/child_process.h"
#include "base/config.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "devices/watchfolder/change_requests.h"
#include "devices/watchfolder/enterprise_adapter.h"
#include "jobs/job_fixture.h"
#include "jobs/submit_handlers.h"
#include "store/memory_cache.h"
#include "store/query.h"
#include "support/eventually.h"
#include "web/page_templates.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

using namespace dravo;
using namespace std::chrono_literals;
using devices::DeviceStatus;
using devices::watchfolder::EnterpriseAdapter;
using devices::watchfolder::EventHandler;
using devices::watchfolder::HandlerSettings;
using jobs::JobQueue;
namespace fs = std::filesystem;

namespace {

base::Json pageConfig()
{
    // The job configuration has to gain a templates section, because FolderServer builds its
    // PageTemplates from this tree.
    base::Json tree = dravo::testing::jobConfig(0);
    tree["templates"] = base::parseJson(R"({"globals": {"buildVersion": "1", "dravoSite": ""},
        "dirs": ["templates"], "supportedLanguages": ["en", "de"], "oldLanguages": {},
        "countryMap": {}})");
    return tree;
}

/// A change-request file: one request for each pair (id, store), with the header `Shop 7`.
std::string changeFile(const std::vector<std::pair<std::string, std::string>>& requests)
{
    // Ids and stores are inserted without escaping, so callers must pass text that is plain in
    // XML. The name "Milk <id>" is what later shows up in job descriptions.
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<BQNData><ChangeRequests>"
                      "<Header><Shop>7</Shop></Header><Requests>";
    for (const auto& [id, store] : requests)
        out += "<Request><Id>" + id + "</Id><Store>" + store + "</Store><Name>Milk " + id +
               "</Name></Request>";
    return out + "</Requests></ChangeRequests></BQNData>";
}

using dravo::testing::eventually;

// Counts direct children, subfolders included, and throws if the folder does not exist.
std::size_t entries(const fs::path& folder)
{
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

/// The job store with the real "/submit" in process, routes, and an ingest, a done and an
/// error folder.
class FolderServer : public dravo::testing::JobServer {
public:
    FolderServer() : pages(pageConfig())
    {
        // The account tables must exist before any page looks up a user in them.
        auth::createTables(db);
        accounts = std::make_unique<auth::Accounts>(pages, db);
        templates = std::make_unique<web::PageTemplates>(web::PageTemplates::optionsFrom(pages));
        pageServices.provide(pages);
        pageServices.provide(db);
        pageServices.provide(blobs);
        pageServices.provide(cache);
        pageServices.provide(*templates);
        pageServices.provide(*accounts);
        pageServices.provide(*store);
        jobs::registerSubmitHandlers(pageRegistry);
        submitApp = std::make_unique<web::Application>(
            web::RouteList{{"/submit", "jobqueue.SubmitJobHandler"}}, pageRegistry, pageServices);
        for (const fs::path& folder : {ingest, done, error})
            fs::create_directories(folder);
        // Store 7 has a route from the start, so a test that is not about routing can use it
        // without setup.
        route("7", "design-7", "printer-7", "ann");
    }

    // `criteria` is compared with the Store of a request, as entry() selects that field. Calling
    // this twice with one criteria adds a second route, and each route then gets a job of its own.
    void route(const std::string& criteria, const std::string& design, const std::string& printer,
               const std::string& user)
    {
        records::Route r = records::Route::make("admin");
        r.criteria = criteria;
        r.design = design;
        r.printer = printer;
        r.user = user;
        store::put(db, r);
    }

    /// The device entry over the three folders.
    base::Json entry(const char* mask = "*.xml") const
    {
        // Store is the field that picks the route, and the Name of a request appears in the job
        // description under the label "Item".
        base::Json e =
            base::parseJson(R"({"entryPoint": "standalone.enterprisead.EnterpriseAdapter",
            "routeSelectors": {"Store": 0}, "description": {"Item": "Name"}})");
        e["ingestDir"] = ingest.string();
        e["ingestMask"] = mask;
        e["doneDir"] = done.string();
        e["errorDir"] = error.string();
        return e;
    }

    // Gives a handler the same settings the device would read from its entry, so it can be tested
    // without a loop or a watcher.
    HandlerSettings settings() const { return devices::watchfolder::handlerSettings(entry()); }

    std::vector<JobQueue> allJobs() { return store::Query<JobQueue>(db).all(); }

    /// The job document of a job, read back.
    devices::watchfolder::XmlElement data(const JobQueue& job)
    {
        return devices::watchfolder::readXml(*blobs.read(job.source.value_or("")));
    }

    /// The ids of the requests of every job, counted.
    std::map<std::string, int> requestIds()
    {
        std::map<std::string, int> out;
        for (const JobQueue& job : allJobs()) {
            // The requests are handed out as pointers, so the parsed document stays in a local for
            // as long as they are used.
            const devices::watchfolder::XmlElement document = data(job);
            for (const auto* request : devices::watchfolder::changeRequests(document).requests)
                ++out[request->only("Id").text];
        }
        return out;
    }

    /// Writes `content` into the ingest folder in one go, as a sender drops a file.
    fs::path drop(const std::string& name, const std::string& content)
    {
        // The "in" here must stay the same folder as `ingest`.
        return dir.write("in/" + name, content);
    }

    base::Config pages;
    store::MemoryCache cache;
    std::unique_ptr<auth::Accounts> accounts;
    std::unique_ptr<web::PageTemplates> templates;
    base::Registry pageRegistry;
    web::Services pageServices;
    // Declared after the registry and the services it is built from, so it is destroyed before
    // them.
    std::unique_ptr<web::Application> submitApp;
    // The three paths build on the base class's temporary folder, which exists by the time these
    // initializers run; the constructor body then creates them.
    fs::path ingest = dir.path() / "in";
    fs::path done = dir.path() / "done";
    fs::path error = dir.path() / "error";
};

} // namespace

TEST(WatchedFolder, RequestsBecomeOneJobPerRouteKeyAndRoute)
{
    FolderServer server;
    server.route("8", "design-8", "printer-8", "bob");
    server.route("8", "design-8b", "printer-8b", "group-1"); // a second route for one key
    EventHandler handler(server.settings(), server.submitApp.get());
    // Requests 1 and 3 go to store 8, which has two routes, and request 2 goes to store 7 with
    // one. That makes 2 + 1 = 3 jobs, and both jobs for store 8 carry requests 1 and 3.
    const fs::path file = server.drop("a.xml", changeFile({{"1", "8"}, {"2", "7"}, {"3", "8"}}));
    handler.handle(file);

    EXPECT_TRUE(fs::exists(server.done / "a.xml"));
    EXPECT_FALSE(fs::exists(file));
    std::vector<JobQueue> jobs = server.allJobs();
    ASSERT_EQ(jobs.size(), 3u);
    // Jobs are looked up by printer, which is different for each route here, so the test does not
    // depend on the order they were made in.
    std::map<std::string, JobQueue> byTarget;
    for (const JobQueue& job : jobs)
        byTarget[job.target.value_or("")] = job;
    const struct {
        const char* printer;
        const char* design;
        const char* owner;
        std::vector<std::string> ids;
        // Comes from the first request of the job: the jobs with requests 1 and 3 are titled after
        // Milk 1.
        const char* title;
    } expected[] = {{"printer-8", "design-8", "bob", {"1", "3"}, "Item:Milk 1 "},
                    {"printer-8b", "design-8b", "group-1", {"1", "3"}, "Item:Milk 1 "},
                    {"printer-7", "design-7", "ann", {"2"}, "Item:Milk 2 "}};
    for (const auto& e : expected) {
        const JobQueue& job = byTarget.at(e.printer);
        EXPECT_EQ(job.format, e.design);
        EXPECT_EQ(job.owner, e.owner);
        EXPECT_EQ(job.status, "New");
        EXPECT_EQ(job.description, e.title);
        const auto document = server.data(job);
        const auto parts = devices::watchfolder::changeRequests(document);
        ASSERT_EQ(parts.requests.size(), e.ids.size());
        for (std::size_t i = 0; i < e.ids.size(); ++i)
            EXPECT_EQ(parts.requests[i]->only("Id").text, e.ids[i]); // in file order
        // The header of the file is repeated in every job made from it.
        EXPECT_EQ(parts.headers.at(0)->only("Shop").text, "7");
    }
    EXPECT_EQ(server.producedTasks().size(), 3u);
}

TEST(WatchedFolder, FailedFilesGoToTheErrorFolderKeepingTheJobsMadeBeforeTheFault)
{
    FolderServer server;
    // "/submit" answers 500 for this route's jobs, as on a full disk.
    server.route("refused", "design-x", "printer-x", "ann");
    // The trigger fails the insert for printer-x alone, so the other cases share the same database
    // undisturbed.
    store::DbAccess(server.db).execute("CREATE TRIGGER refuse BEFORE INSERT ON JobQueue WHEN "
                                       "NEW.target = 'printer-x' BEGIN SELECT RAISE(FAIL, "
                                       "'disk full'); END");
    auto capture = std::make_shared<base::MemoryLogHandler>();
    // Catches what is logged under "enterprisead" until the end of the test.
    base::ScopedLogHandler scoped(capture, "enterprisead");
    struct Case {
        const char* name;
        std::string content;
        std::size_t jobs; // made in all, once the file is handled
        const char* logged;
    } cases[] = {
        {"text.xml", "not xml at all", 0, "text.xml"},
        {"noheader.xml",
         "<BQNData><ChangeRequests><Requests><Request><Store>7</Store></Request></Requests>"
         "</ChangeRequests></BQNData>",
         0, "noheader.xml"},
        // The other key's job is made.
        {"noroute.xml", changeFile({{"1", "7"}, {"2", "9"}, {"3", "7"}}), 1,
         "No route found for 9"},
        // Every key is built before the first job: a request without its field fails them all.
        {"nostore.xml",
         "<BQNData><ChangeRequests><Header/><Requests><Request><Id>4</Id><Store>7</Store>"
         "</Request><Request><Id>5</Id></Request></Requests></ChangeRequests></BQNData>",
         1, "nostore.xml"},
        {"refused.xml", changeFile({{"5", "refused"}}), 1, "was refused: status 500"},
    };
    EventHandler handler(server.settings(), server.submitApp.get());
    // One server serves all cases, so the job count runs on: 0, 0, 1, 1, 1. Just the store 7
    // requests of noroute.xml produce a job; nostore.xml adds none although its first request is
    // complete.
    for (const Case& c : cases) {
        handler.handle(server.drop(c.name, c.content));
        EXPECT_TRUE(fs::exists(server.error / c.name)) << c.name;
        EXPECT_EQ(server.allJobs().size(), c.jobs) << c.name;
        EXPECT_TRUE(capture->contains(c.logged)) << c.name;
    }
    EXPECT_EQ(entries(server.ingest), 0u);
    EXPECT_EQ(entries(server.done), 0u);
}

TEST(WatchedFolder, WhatCannotBeReadOrMovedStaysAndWhatDoesNotMatchIsLeftAlone)
{
    FolderServer server;
    auto capture = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(capture, "enterprisead");
    HandlerSettings settings = server.settings();
    // This folder is never created, so moving a finished file must fail.
    settings.donePath = server.dir.path() / "missing";
    EventHandler handler(settings, server.submitApp.get());

    // The content is valid, so the mask alone keeps this file from becoming a job.
    const fs::path other = server.drop("a.txt", changeFile({{"1", "7"}}));
    handler.handle(other);
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(capture->records().empty()); // not even logged

    // A folder whose name fits the mask gets as far as the log line, but it cannot be read as a
    // file and must be left in place.
    const fs::path folder = server.ingest / "sub.xml";
    fs::create_directory(folder);
    handler.handle(folder);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(capture->contains("Ingesting " + folder.string()));

    // A done folder that does not exist: the jobs are made and the file stays.
    const fs::path file = server.drop("B.XML", changeFile({{"1", "7"}}));
    // "B.XML" is taken by the mask "*.xml", so matching ignores case.
    handler.handle(file);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(server.allJobs().size(), 1u);

    handler.handle(server.ingest / "gone.xml"); // taken away before its turn: passed over
    // Counts the records of the whole test, so a new log line in any of these paths changes it.
    EXPECT_EQ(capture->records().size(), 2u) << capture->text();
}

TEST(WatchedFolder, EmptyFoldersDeleteAndAnOlderFileIsReplaced)
{
    FolderServer server;
    HandlerSettings settings = server.settings();
    EventHandler keeping(settings, server.submitApp.get());
    // The temporary stream closes at the end of the statement, so the older content is on disk
    // before the handler moves the new file over it.
    std::ofstream(server.done / "a.xml") << "older";
    keeping.handle(server.drop("a.xml", changeFile({{"1", "7"}})));
    EXPECT_EQ(base::readFile((server.done / "a.xml").string()), changeFile({{"1", "7"}}));

    // Without a done or an error path, a handled file is deleted, whether it succeeded or failed.
    settings.donePath.reset();
    settings.errorPath.reset();
    EventHandler deleting(settings, server.submitApp.get());
    deleting.handle(server.drop("b.xml", changeFile({{"2", "7"}})));
    deleting.handle(server.drop("c.xml", "broken"));
    EXPECT_EQ(entries(server.ingest), 0u);
    EXPECT_EQ(entries(server.error), 0u);
    // a.xml and b.xml made one job each; the broken file made none.
    EXPECT_EQ(server.allJobs().size(), 2u);
}

TEST(EnterpriseAdapter, FilesBeforeTheStartDuringItAndAfterItBecomeTheirJobsOnce)
{
    FolderServer server;
    // Each file carries an id of its own, so a file that is lost or handled twice can be told by
    // name later.
    for (int i = 0; i < 100; ++i)
        server.drop("early" + std::to_string(i) + ".xml",
                    changeFile({{"early" + std::to_string(i), "7"}}));
    server.drop("ignored.txt", "not for the adapter");
    auto adapter = EnterpriseAdapter::make(server.loop, server.entry(), server.submitApp.get());
    // make() only schedules the start, so the device has not begun to watch when it returns.
    EXPECT_EQ(adapter->deviceStatus(), DeviceStatus::Init);
    // The scheduled start comes a second later; the scan of the early files then runs while
    // 100 more are dropped at once.
    ASSERT_TRUE(eventually([&] { return adapter->deviceStatus() == DeviceStatus::Active; }));
    // These files arrive from the test thread while the loop thread may still be scanning, so one
    // file can turn up both in the scan and as a watch event. It must still be handled once.
    for (int i = 0; i < 100; ++i)
        server.drop("late" + std::to_string(i) + ".xml",
                    changeFile({{"late" + std::to_string(i), "7"}}));

    // A file is moved after its jobs are made, so 200 files in the done folder mean the jobs can
    // be counted without further waiting.
    ASSERT_TRUE(eventually([&] { return entries(server.done) == 200; }))
        << entries(server.done) << " handled";
    const std::map<std::string, int> ids = server.requestIds();
    EXPECT_EQ(ids.size(), 200u);
    for (const auto& [id, count] : ids)
        EXPECT_EQ(count, 1) << id;
    EXPECT_EQ(server.allJobs().size(), 200u);
    EXPECT_EQ(entries(server.ingest), 1u); // the text file
    EXPECT_EQ(entries(server.error), 0u);
}

TEST(EnterpriseAdapter, AFileWrittenSlowlyOrRenamedInIsReadWhole)
{
    FolderServer server;
    // Built directly and not through make(), so no start is scheduled and the test starts the
    // device itself.
    auto adapter =
        std::make_shared<EnterpriseAdapter>(server.loop, server.entry(), server.submitApp.get());
    adapter->startDevice();
    const std::string content = changeFile({{"slow", "7"}});
    {
        std::ofstream out(server.ingest / "slow.xml", std::ios::binary);
        // Each flush puts 40 more bytes on disk and the pause gives the watcher time to react. A
        // handler that read the file too early would find broken XML and move it to the error
        // folder, which is checked at the end.
        for (std::size_t at = 0; at < content.size(); at += 40) {
            out << content.substr(at, 40) << std::flush;
            std::this_thread::sleep_for(20ms);
        }
    }
    // A name the mask does not take, renamed to one it takes.
    std::ofstream(server.ingest / "moved.part") << changeFile({{"moved", "7"}});
    // Nothing signals that a file was passed over, so the test waits a fixed time before it looks.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(fs::exists(server.ingest / "moved.part"));
    fs::rename(server.ingest / "moved.part", server.ingest / "moved.xml");

    ASSERT_TRUE(eventually([&] { return entries(server.done) == 2; }));
    // One job for each id: neither the many writes nor the rename made a file count twice.
    EXPECT_EQ(server.requestIds(), (std::map<std::string, int>{{"moved", 1}, {"slow", 1}}));
    EXPECT_EQ(entries(server.error), 0u);
}

TEST(EnterpriseAdapter, StartsAndStopsAndAFailedStartChangesNothing)
{
    FolderServer server;
    base::Json entry = server.entry();
    // The folder is created further down, so the first start fails and a later one on the same
    // device succeeds.
    entry["ingestDir"] = (server.dir.path() / "later").string();
    auto adapter = std::make_shared<EnterpriseAdapter>(server.loop, entry, server.submitApp.get());
    EXPECT_THROW(adapter->startDevice(), base::SystemError); // the folder is not there
    EXPECT_EQ(adapter->deviceStatus(), DeviceStatus::Init);
    // Stopping is allowed in any state and still sets the status, even though nothing was running.
    adapter->stopDevice(); // without a watcher
    EXPECT_EQ(adapter->deviceStatus(), DeviceStatus::Stopped);

    fs::create_directory(server.dir.path() / "later");
    adapter->startDevice();
    adapter->startDevice(); // already active: nothing more
    EXPECT_EQ(adapter->deviceStatus(), DeviceStatus::Active);
    server.dir.write("later/one.xml", changeFile({{"1", "7"}}));
    ASSERT_TRUE(eventually([&] { return entries(server.done) == 1; }));

    adapter->stopDevice();
    EXPECT_EQ(adapter->deviceStatus(), DeviceStatus::Stopped);
    // Dropped while the device is stopped: no event will announce this file, so the scan at the
    // next start has to find it.
    server.dir.write("later/two.xml", changeFile({{"2", "7"}}));
    // A fixed wait, because the test is for something that must not happen.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(entries(server.done), 1u); // not watched while stopped
    adapter->startDevice();              // ... and found by the next start's scan
    ASSERT_TRUE(eventually([&] { return entries(server.done) == 2; }));
    adapter->stopDevice();

    // A stop before the scheduled start does not keep it from coming.
    auto scheduled = EnterpriseAdapter::make(server.loop, entry, server.submitApp.get());
    scheduled->stopDevice();
    EXPECT_EQ(scheduled->deviceStatus(), DeviceStatus::Stopped);
    EXPECT_TRUE(eventually([&] { return scheduled->deviceStatus() == DeviceStatus::Active; }));

    base::Json incomplete = server.entry();
    incomplete.members().erase("routeSelectors");
    // The entry is read in the constructor, so a missing key is reported there and not when the
    // first file arrives.
    EXPECT_THROW(EnterpriseAdapter(server.loop, incomplete, nullptr), base::AttributeError);
}

TEST(EnterpriseAdapterTool, ReadsWhatArrivesAndLeavesEveryFileWhereItIs)
{
    dravo::testing::TempDir dir;
    // Present before the tool starts. Unlike the device, the tool does not scan the folder first,
    // so this file must never show up as processed.
    const fs::path before = dir.write("in/before.xml", changeFile({{"1", "7"}}));
    const std::string logPath = dir / "log.txt";
    // Close-on-exec keeps this descriptor itself out of the child, which gets the log as its error
    // output through the options.
    base::UniqueFd logFd(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(logFd);
    base::ChildOptions options;
    options.errorOutput = logFd.get();
    // The mask is in upper case and the files end in ".xml", so this also covers matching without
    // regard to case.
    base::ChildProcess tool(DRAVO_ENTERPRISE_ADAPTER,
                            {"dravo-enterpriseadapter", (dir.path() / "in").string(), "*.XML"},
                            options);
    // The parent's copy is no longer needed; from here on the log is read by its path.
    logFd.reset();
    auto log = [&] { return base::readFile(logPath); };
    // The watch is up once a file dropped now is seen.
    fs::path arrived;
    // A single write could come before the watch is up and go unseen, so every poll writes the
    // file again until the log names it.
    ASSERT_TRUE(eventually([&] {
        arrived = dir.write("in/arrived.xml", changeFile({{"2", "7"}}));
        return log().find("processing " + arrived.string()) != std::string::npos;
    })) << log();
    dir.write("in/broken.xml", "<BQNData>");
    // The error is logged with the file name, which shows that the tool got past the bad file
    // before it is interrupted.
    ASSERT_TRUE(eventually([&] { return log().find("broken.xml") != std::string::npos; }));

    ::kill(tool.pid(), SIGINT);
    std::optional<int> status = tool.wait(dravo::testing::patience);
    // An empty result means the tool did not end in time, so this has to hold before the status is
    // decoded.
    ASSERT_TRUE(status);
    // The tool must catch SIGINT and exit with 0 by itself; being killed by the signal would make
    // WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(log().find("processing " + before.string()), std::string::npos);
    EXPECT_NE(log().find("There is no server"), std::string::npos) << log();
    for (const char* name : {"before.xml", "arrived.xml", "broken.xml"})
        EXPECT_TRUE(fs::exists(dir.path() / "in" / name)) << name;

    // With the mask argument left out, the tool ends at once with status 2 and watches nothing.
    base::ChildProcess usage(DRAVO_ENTERPRISE_ADAPTER, {"dravo-enterpriseadapter", "only-one"});
    status = usage.wait(dravo::testing::patience);
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), 2);
}
