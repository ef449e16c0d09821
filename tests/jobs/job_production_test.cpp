/*
 * Runs jobs through real production, from a stored "New" job to its PDF or error report, and
 * checks status, blobs and announcements on the way. Production wires the label generator, the
 * production step and the "/produce" route together; a test stores a job with newJob, calls
 * produce and reads the job back. The hook duringProduction lets a test change the store in the
 * middle of a production, and Retry adds the passes that take up jobs which met a full disk. The
 * last tests attach a visitors' space to the store and compare its running count with a fresh
 * count. Blob counts are taken after the source data is stored, so that a difference shows only
 * what production left behind.
 */
#include "base/crypto.h"
#include "base/log.h"
#include "designs/visitor_space.h"
#include "job_fixture.h"
#include "jobs/job_production.h"
#include "jobs/production_retry.h"
#include "label/generator/generator_fixture.h"
#include "label/generator/parallel_label_generator.h"
#include "support/eventually.h"
#include "support/pdf_tools.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <optional>

namespace dravo::testing {
namespace {

using namespace std::chrono_literals;
using jobs::JobQueue;
namespace job_status = jobs::job_status;

// Three data rows that the grid design puts on a single page.
constexpr const char* names = "name\nAlpha\nBravo\nCharlie\n";

/// A job server whose "/produce" runs the real production step with the real label generator
/// on the calling thread, over designs kept by the engine fixture.
class Production : public JobServer {
public:
    // Builds from the inside out: the generator first, because the production step refers to it,
    // then the services and the registry, which the application is made from. The hook is looked
    // up at each call, so a test can set it after construction. The two stored designs differ in
    // their type: "grid" has none of its own here, "mailed" is of type Email.
    Production()
    {
        generator = std::make_unique<label::ParallelLabelGenerator>(
            generatorConfig,
            [this](const label::ProduceArgs& args) {
                if (duringProduction)
                    duringProduction();
                return label::doGenerate(
                    [this](const label::ProduceArgs& a) { return labels.produce(a); }, args);
            },
            label::GeneratorPoolSettings{});
        production = std::make_unique<jobs::JobProduction>(*store, *generator);
        produceServices.provide(config);
        produceServices.provide(*production);
        produceRegistry.add<web::HandlerFactory>("jobqueue.ProduceHandler",
                                                 web::handlerFactory<jobs::ProduceHandler>());
        producer = std::make_unique<web::Application>(
            web::RouteList{{"/produce", "jobqueue.ProduceHandler"}}, produceRegistry,
            produceServices);
        labels.engine.designs.stored["grid"] = gridDesign();
        labels.engine.designs.stored["mailed"] = gridDesign(R"("label_reference_type": "Email")");
    }

    /// A stored "New" job of `owner` for design `format` with `data` as its data blob.
    std::string newJob(const std::string& format, const std::string& data = names,
                       std::optional<std::string> target = std::nullopt,
                       const std::string& owner = "alice")
    {
        // The data goes into a blob under a fresh key, which the job names as its source. The job
        // is written with store::put, which announces nothing, so the statuses a test sees begin
        // with the "Creating" of the production.
        JobQueue j = job(owner, job_status::New);
        j.format = format;
        j.target = std::move(target);
        j.source = blob(base::uuid4(), data);
        store::put(db, j);
        return *j.id;
    }

    // The default run id is the one the handler accepts; a test passes another to be turned away.
    // The call returns after the production has run, so the job can be read at once.
    net::HttpResponse produce(const std::string& id, const std::string& runId = "run-4711")
    {
        return producer->getResponse("POST", "/produce?runId=" + runId, {{"id", id}});
    }

    // A missing key fails the test but does not end it: the text is then empty, and the checks
    // that follow still report.
    std::string blobText(const std::optional<std::string>& key)
    {
        EXPECT_TRUE(key && !key->empty());
        return blobs.read(key.value_or("")).value_or("");
    }
    // The key has to name a stored blob, since its record is read without a check.
    std::string mimeType(const std::optional<std::string>& key)
    {
        return blobs.info(key.value_or(""))->mime_type.value_or("");
    }
    // Counts the source data as well as PDFs and reports, so it is useful only as a difference
    // between two moments.
    std::size_t blobCount() { return blobs.infos().all().size(); }

    // Declared before the generator, whose callback uses it: members are destroyed in reverse
    // order, so the fixture outlives the generator.
    GeneratorFixture labels;
    base::Config generatorConfig{
        base::parseJson(R"({"processor": {"count": 0, "maxTasks": null}})")};
    // Runs inside the production, after the job was taken up and before its labels are drawn. Left
    // empty, it is skipped.
    std::function<void()> duringProduction;
    std::unique_ptr<label::ParallelLabelGenerator> generator;
    std::unique_ptr<jobs::JobProduction> production;
    web::Services produceServices;
    base::Registry produceRegistry;
    std::unique_ptr<web::Application> producer;
};

/// The production retry of `server`, with passes on a pool of its own.
struct Retry : PooledRetry<jobs::ProductionRetry> {
    // The executor comes from PooledRetry, so passes run beside the test's own thread. Declare a
    // Retry after its server: it refers to the server's store, generator and loop and has to be
    // destroyed first.
    Retry(Production& server, jobs::ProductionRetry::Pauses pauses)
        : PooledRetry([&](web::Executor executor) {
              return jobs::ProductionRetry(*server.store, *server.generator, server.loop,
                                           std::move(executor), pauses);
          })
    {
    }
};

TEST(ProduceHandler, ProducedJobKeepsItsPdfAndMovesOnByTypeAndTarget)
{
    struct Case {
        const char* format;
        std::optional<std::string> target;
        std::string_view status;
        std::optional<std::string> finalTarget;
    };
    const Case cases[] = {
        {"grid", std::nullopt, job_status::Ready, std::nullopt},
        {"grid", "printer-1", job_status::Queued, "printer-1"},
        // The type comes before the target.
        {"mailed", "printer-1", job_status::Email, "printer-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + std::string(" ") + c.target.value_or("-"));
        // A new server for each case, so that published() holds the messages of this one job.
        Production server;
        const std::string id = server.newJob(c.format, names, c.target);
        const net::HttpResponse answer = server.produce(id);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "");

        const JobQueue job = *server.get(id);
        EXPECT_EQ(job.status, std::string(c.status));
        EXPECT_EQ(job.target, c.finalTarget);
        // The size is 1 for three data rows, so it does not count rows.
        EXPECT_EQ(job.size, 1);
        EXPECT_EQ(job.href, "/blob/" + job.storage.value_or("?"));
        EXPECT_EQ(server.mimeType(job.storage), "application/pdf");
        EXPECT_EQ(server.blobs.info(*job.storage)->filename, "label.pdf");
        EXPECT_TRUE(job.preview.value_or("").starts_with("data:image/png;base64,"));

        PdfFile pdf(server.blobText(job.storage));
        EXPECT_EQ(pdf.pageCount(), 1);
        const std::string text = pdf.text();
        for (const char* name : {"Alpha", "Bravo", "Charlie"})
            EXPECT_NE(text.find(name), std::string::npos) << text;

        // Every store was announced: "Creating", then the final status.
        std::vector<std::string> statuses;
        for (const auto& [channel, message] : server.published())
            statuses.push_back(message.at("status").text());
        EXPECT_EQ(statuses, (std::vector<std::string>{"Creating", std::string(c.status)}));
    }
}

TEST(ProduceHandler, ShelfLabelJobWithoutTargetGoesToItsOwner)
{
    Production server;
    // The type is put in by a design of its own, since neither of the stored designs has it. With
    // no target given, the job takes its owner's name as target.
    server.labels.engine.designs.stored["esl"] = gridDesign(R"("label_reference_type": "ESL")");
    const std::string id = server.newJob("esl");
    server.produce(id);
    const JobQueue job = *server.get(id);
    EXPECT_EQ(job.status, std::string(job_status::QueuedEsl));
    EXPECT_EQ(job.target, "alice");
}

TEST(ProduceHandler, JobWithoutDataReadsTheDesignsDataFile)
{
    Production server;
    server.labels.engine.designs.stored["names.csv"] = "name\nDelta\n";
    server.labels.engine.designs.stored["own-data"] = gridDesign(R"("label_data": "names.csv")");
    // Built by hand because newJob would give it a data blob; without a source, the design's
    // label_data decides which file is read.
    JobQueue j = server.job("alice", job_status::New);
    j.format = "own-data";
    store::put(server.db, j);
    server.produce(*j.id);
    const JobQueue job = *server.get(*j.id);
    // When this fails, the stored blob is the error report, so its text says why.
    ASSERT_EQ(job.status, std::string(job_status::Ready)) << server.blobText(job.storage);
    EXPECT_NE(PdfFile(server.blobText(job.storage)).text().find("Delta"), std::string::npos);
}

TEST(ProduceHandler, FailedProductionEndsInErrorWithItsReport)
{
    // makeJob prepares the fault in the given server and returns the job's id; report is a piece
    // of the text expected in the error report.
    struct Case {
        const char* name;
        std::function<std::string(Production&)> makeJob;
        const char* report;
    };
    const Case cases[] = {
        {"parameters that are no JSON",
         [](Production& s) {
             const std::string id = s.newJob("grid");
             JobQueue j = *s.get(id);
             j.jobParms = "{not json";
             store::put(s.db, j);
             return id;
         },
         "The parameters of job "},
        {"a lost data blob",
         [](Production& s) {
             // The blob is removed after the job was stored, so the job still names a source that
             // is gone.
             const std::string id = s.newJob("grid");
             s.blobs.remove(*s.get(id)->source);
             return id;
         },
         "is missing"},
        {"a design that is not stored", [](Production& s) { return s.newJob("no-such-design"); },
         "no-such-design"},
        {"no design at all", [](Production& s) { return s.newJob(""); }, "names no design"},
        {"a design that cannot be drawn",
         [](Production& s) {
             // The report counts entries from 0: the #Label entry is 0, so the field with the
             // wrong align is entry 1.
             s.labels.engine.designs.stored["broken"] =
                 R"([{"type": "#Label", "form": {"label_page_format": "pt",
                     "label_data_format": "csv", "label_page_width": "200",
                     "label_page_height": "80"}},
                    {"type": "field", "position": {"top": 5, "left": 5, "width": 90, "height": 20},
                     "form": {"font": "Helvetica", "align": "C",
                              "data": {"type": "static", "value": "x"}}}])";
             return s.newJob("broken");
         },
         "entry 1 (field): align: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Production server;
        const std::string id = c.makeJob(server);
        auto logged = std::make_shared<base::MemoryLogHandler>();
        // Held in an optional so that capturing ends right after the production. The records stay
        // readable through the shared pointer.
        std::optional<base::ScopedLogHandler> scope(std::in_place, logged);
        // A failed production is still answered with 200; the failure is told by the job alone.
        EXPECT_EQ(server.produce(id).status, 200);
        scope.reset();
        // What the one who asked must mend is a warning; a lost data blob is the server's fault.
        const bool serversFault = std::string_view(c.name) == "a lost data blob";
        int errors = 0;
        for (const base::LogRecord& record : logged->records())
            errors += record.level >= base::LogLevel::Error;
        EXPECT_EQ(errors > 0, serversFault) << logged->text();
        const JobQueue job = *server.get(id);
        EXPECT_EQ(job.status, std::string(job_status::Error));
        // The report takes the place of the PDF, so href leads to it in the same way.
        EXPECT_EQ(job.href, "/blob/" + job.storage.value_or("?"));
        EXPECT_EQ(server.mimeType(job.storage), "text/plain");
        const std::string report = server.blobText(job.storage);
        EXPECT_NE(report.find(c.report), std::string::npos) << report;
        // The reason in words, as the one who asked for the label is told it: no type names.
        EXPECT_EQ(report.find("::"), std::string::npos) << report;
        EXPECT_EQ(report.find("Error"), std::string::npos) << report;
        EXPECT_FALSE(job.preview);
    }
}

TEST(ProduceHandler, OnlyThisProcessMayAskAndUnknownJobsChangeNothing)
{
    Production server;
    const std::string id = server.newJob("grid");
    const std::size_t blobs = server.blobCount();
    // Neither an empty nor a different run id is told that it was turned away: the answer looks
    // like that of a production.
    for (const std::string runId : {"", "run-4712"}) {
        const net::HttpResponse answer = server.produce(id, runId);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "");
    }
    // A GET is answered with an empty body too, and the checks below show that it produced
    // nothing.
    EXPECT_EQ(server.producer->getResponse("GET", "/produce?id=" + id, {}).body, "");
    // These two carry the right run id, so it is the job id that stops them.
    server.produce("");
    server.produce("no-such-job");
    EXPECT_EQ(server.get(id)->status, std::string(job_status::New));
    EXPECT_EQ(server.blobCount(), blobs);
    EXPECT_TRUE(server.published().empty());
}

TEST(ProduceHandler, DeletedJobStaysDeletedAndItsNewPdfGoes)
{
    Production server;
    const std::string before = server.newJob("grid", names, "printer-1");
    jobs::changeJobStatus(*server.store, before, job_status::Deleted);
    const std::string during = server.newJob("grid", names, "printer-1");
    // One job is deleted before it is asked for, the other while its labels are made. The second
    // needs the status to be looked at again when the PDF is to be stored, or "Deleted" would be
    // overwritten.
    server.duringProduction = [&] {
        jobs::changeJobStatus(*server.store, during, job_status::Deleted);
    };
    const std::size_t blobs = server.blobCount();
    server.produce(before);
    server.produce(during);
    EXPECT_EQ(server.get(before)->status, std::string(job_status::Deleted));
    EXPECT_EQ(server.get(during)->status, std::string(job_status::Deleted));
    EXPECT_FALSE(server.get(during)->storage);
    // The count was taken with both source blobs in place, so equality means that no PDF was left
    // without a job.
    EXPECT_EQ(server.blobCount(), blobs);
}

TEST(ProduceHandler, PrinterAssignedDuringProductionIsKept)
{
    Production server;
    server.printers.printers["local"] = {"localprinter", std::nullopt};
    auto device = std::make_shared<FakeDevice>();
    server.devices.setPrinter(device);
    const std::string id = server.newJob("grid");
    // The job was taken up without a target. If the result were written from the copy read at the
    // start, the printer set here would be lost and the job would end as "Ready".
    server.duringProduction = [&] {
        server.store->update(id, std::nullopt, [](JobQueue& job) {
            job.target = "local";
            return true;
        });
    };
    server.produce(id);
    const JobQueue job = *server.get(id);
    EXPECT_EQ(job.status, std::string(job_status::Queued));
    EXPECT_EQ(job.target, "local");
    ASSERT_EQ(device->delivered.size(), 1u);
    // The device got the job with its new PDF, not the record as it was before production.
    EXPECT_EQ(device->delivered[0].storage, job.storage);
}

// Once the job is stored with its PDF it may be printing: not even a full disk met on the way
// to the printer makes it be produced again.
TEST(ProduceHandler, FailedDeliveryIsNeverRepeated)
{
    // A full disk met while producing sends a job to the retry, so the second failure is the one
    // that could be mistaken for a reason to produce again.
    const std::function<void()> failures[] = {
        [] { throw base::SystemError("paper jam"); },
        [] { throw store::DiskFullError("paper jam: database or disk is full"); },
    };
    for (const auto& fail : failures) {
        Production server;
        // With pauses of 10 ms, the 100 ms waited below leave time for several passes, so a
        // repeated delivery would show in the count.
        Retry retry(server, {.first = 10ms, .longest = 10ms});
        server.printers.printers["local"] = {"localprinter", std::nullopt};
        auto device = std::make_shared<FakeDevice>();
        device->onDeliver = [&](const JobQueue&) { fail(); };
        server.devices.setPrinter(device);
        const std::string id = server.newJob("grid", names, "local");
        server.produce(id);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(device->delivered.size(), 1u);
        const JobQueue job = *server.get(id);
        // The delivery failure replaces the result: the job ends in "Error", and its blob now
        // gives the reason.
        EXPECT_EQ(job.status, std::string(job_status::Error));
        EXPECT_NE(server.blobText(job.storage).find("paper jam"), std::string::npos);
    }
}

/// Lets the database grow no further, as a full disk would, or lifts that again. Writes within
/// the pages it has still go through, as on a disk.
void diskFull(Production& server, bool full)
{
    // SQLite does not set the limit below the pages a database already has, so asking for 1
    // freezes it at its present size. The large number lifts the bound again.
    store::DbAccess access(server.db);
    access.execute(full ? "pragma max_page_count = 1" : "pragma max_page_count = 1073741823");
}

/// The statuses announced for job `id`, in order.
std::vector<std::string> statusesOf(Production& server, const std::string& id)
{
    // Filters by job id, because the messages of all jobs come in one sequence.
    std::vector<std::string> statuses;
    for (const auto& [channel, message] : server.published())
        if (message.at("id").text() == id)
            statuses.push_back(message.at("status").text());
    return statuses;
}

// Polls the stored status every 10 ms until it is neither "New" nor "Creating". "Error" counts as
// settled too, so callers still check which status was reached.
bool settled(Production& server, const std::string& id, std::chrono::milliseconds within)
{
    for (auto end = std::chrono::steady_clock::now() + within;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(10ms)) {
        const std::string status = server.get(id)->status.value_or("");
        if (status != job_status::New && status != job_status::Creating)
            return true;
    }
    return false;
}

TEST(ProductionRetry, JobsThatFoundTheDiskFullAreProducedOnceThereIsRoomAgain)
{
    auto log = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scope(log);
    // Info lets the lower log lines through for the checks at the end. The level belongs to the
    // named logger, not to this server, so it is put back to NotSet afterwards.
    base::logger("jobqueue").setLevel(base::LogLevel::Info);
    Production server;
    // Pauses of at most 40 ms put several passes into the 300 ms during which the disk stays full.
    Retry retry(server, {.first = 20ms, .longest = 40ms});
    const std::string first = server.newJob("grid");
    const std::string second = server.newJob("grid", "name\nDelta\n");
    const std::size_t blobs = server.blobCount();

    diskFull(server, true);
    server.produce(first);
    server.produce(second);
    // They wait, pass after pass.
    EXPECT_FALSE(settled(server, first, 300ms));
    EXPECT_FALSE(settled(server, second, 0ms));

    diskFull(server, false);
    // Both jobs must leave the waiting state without another request, so only the retry can have
    // produced them.
    ASSERT_TRUE(settled(server, first, patience));
    ASSERT_TRUE(settled(server, second, patience));
    for (const std::string& id : {first, second}) {
        // The announcement follows the stored status.
        ASSERT_TRUE(eventually([&] {
            const std::vector<std::string> statuses = statusesOf(server, id);
            return !statuses.empty() && statuses.back() == job_status::Ready;
        }));
        const JobQueue job = *server.get(id);
        EXPECT_EQ(job.status, std::string(job_status::Ready));
        EXPECT_EQ(server.mimeType(job.storage), "application/pdf");
        EXPECT_EQ(statusesOf(server, id).back(), std::string(job_status::Ready));
        // Exactly one "Ready" shows that a later pass did not take up a job that was already done.
        EXPECT_EQ(std::ranges::count(statusesOf(server, id), std::string(job_status::Ready)), 1);
    }
    // The second job has data of its own, so finding Delta shows that the retry read the right
    // source for it.
    EXPECT_NE(PdfFile(server.blobText(server.get(second)->storage)).text().find("Delta"),
              std::string::npos);
    // Nothing of the attempts stayed behind.
    EXPECT_EQ(server.blobCount(), blobs + 2);

    // The log says it once, with no error line for each attempt, and once that it goes on.
    std::vector<std::string> errors;
    // Only records of level Error and above are gathered, so a line for each attempt would make
    // more than one.
    for (const base::LogRecord& record : log->records())
        if (record.level >= base::LogLevel::Error)
            errors.push_back(record.message);
    ASSERT_EQ(errors.size(), 1u) << log->text();
    EXPECT_NE(errors[0].find("waits for space"), std::string::npos);
    EXPECT_TRUE(log->contains("room on the disk again"));
    base::logger("jobqueue").setLevel(base::LogLevel::NotSet);
}

TEST(ProductionRetry, AJobProducedOrDeletedMeanwhileIsNotProducedAgain)
{
    Production server;
    // One second leaves time to finish the steps below before the first pass, and the wait of 1500
    // ms then reaches past it.
    Retry retry(server, {.first = 1s, .longest = 1s});
    const std::string produced = server.newJob("grid");
    const std::string deleted = server.newJob("grid");
    diskFull(server, true);
    server.produce(produced);
    server.produce(deleted);
    diskFull(server, false);
    // Before the retry comes to them, "/produce" is asked once more for one and the other is
    // deleted.
    server.produce(produced);
    ASSERT_EQ(server.get(produced)->status, std::string(job_status::Ready));
    // Each production stores its PDF under a new key, so an unchanged key proves that the retry
    // left the job alone.
    const std::optional<std::string> pdf = server.get(produced)->storage;
    jobs::changeJobStatus(*server.store, deleted, job_status::Deleted);
    const std::size_t blobs = server.blobCount();

    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(server.get(produced)->storage, pdf);
    EXPECT_EQ(server.get(deleted)->status, std::string(job_status::Deleted));
    EXPECT_EQ(server.blobCount(), blobs);
}

TEST(ProduceHandler, AJobIsProducedByOneThreadAtATime)
{
    Production server;
    const std::string id = server.newJob("grid");
    int runs = 0;
    // A request for the job while it is produced (it was stored as "New" again, say).
    server.duringProduction = [&] {
        // The hook asks for the job that is being produced. Only the first run asks, so if the
        // second request were let in, runs would end at 2 instead of recursing without end.
        if (++runs == 1)
            server.produce(id);
    };
    const std::size_t blobs = server.blobCount();
    server.produce(id);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(server.get(id)->status, std::string(job_status::Ready));
    // One more blob and one pair of statuses: the inner request neither stored nor announced
    // anything.
    EXPECT_EQ(server.blobCount(), blobs + 1);
    EXPECT_EQ(statusesOf(server, id), (std::vector<std::string>{"Creating", "Ready"}));
}

TEST(ProduceHandler, SecondRequestProducesTheJobAgain)
{
    Production server;
    const std::string id = server.newJob("grid");
    server.produce(id);
    const std::string first = *server.get(id)->storage;
    // An explicit request produces even a job that is "Ready" already, and the new PDF gets a key
    // of its own.
    server.produce(id);
    const JobQueue job = *server.get(id);
    EXPECT_EQ(job.status, std::string(job_status::Ready));
    EXPECT_NE(job.storage, first);
}

TEST(RecoverJobs, QueuesNewJobsAndEndsInterruptedOnesInError)
{
    Production server;
    const std::string fresh = server.newJob("grid");
    const std::string interrupted = server.newJob("grid");
    JobQueue j = *server.get(interrupted);
    // The status is written straight into the store to look like a job whose production was cut
    // off.
    j.status = std::string(job_status::Creating);
    store::put(server.db, j);
    const std::string ready = server.newJob("grid");
    j = *server.get(ready);
    j.status = std::string(job_status::Ready);
    store::put(server.db, j);

    jobs::recoverJobs(*server.store);

    // The interrupted job is not queued again, only the one that had not been started.
    EXPECT_EQ(server.producedTasks(), std::vector<std::string>{fresh});
    const JobQueue job = *server.get(interrupted);
    EXPECT_EQ(job.status, std::string(job_status::Error));
    EXPECT_EQ(server.mimeType(job.storage), "text/plain");
    EXPECT_NE(server.blobText(job.storage).find("interrupted"), std::string::npos);
    EXPECT_EQ(server.get(ready)->status, std::string(job_status::Ready));
}

} // namespace
} // namespace dravo::testing

namespace dravo::testing {
namespace {

// Sets the budget alone; the other limits keep their defaults.
designs::VisitorLimits budgetOf(std::uint64_t bytes)
{
    designs::VisitorLimits limits;
    limits.budgetBytes = bytes;
    return limits;
}

/// A visitors' space over the production's store with room for `room` bytes more than its
/// visitors hold now (0: no bound), counting the store's visitors' jobs from now on.
std::unique_ptr<designs::VisitorSpace> spaceWithRoom(Production& server, std::uint64_t room)
{
    // A temporary space without a bound counts what visitors hold now. If that is 1000 bytes, room
    // 200 gives a budget of 1200, while room 0 has to stay 0: a budget of 1000 would mean full,
    // not unbounded.
    const std::uint64_t used = designs::VisitorSpace(server.db, budgetOf(0)).used();
    auto space =
        std::make_unique<designs::VisitorSpace>(server.db, budgetOf(room ? used + room : 0));
    // The store gets a plain pointer, so the caller has to keep the space while jobs are produced.
    // On reassignment the new space is registered here before the assignment destroys the old one.
    server.store->countVisitors(space.get());
    return space;
}

/// What the visitors' jobs hold as a pass over the store reads it.
std::uint64_t recounted(Production& server)
{
    // A new space reads the store afresh, so comparing it with the running count shows any drift.
    return designs::VisitorSpace(server.db, budgetOf(0)).used();
}

// Follows the number of bytes in the report: "The job's labels (" + pdfBytes + this text.
constexpr std::string_view kNotKept =
    " bytes) would pass the space the server keeps for visitors' designs and jobs; they were not "
    "kept. Sign in to produce the job.\n";

} // namespace

TEST(VisitorsProduction, LabelsPastTheVisitorsSpaceAreNotKeptAndTheCountStaysExact)
{
    Production server;
    const std::string visitor = "T" + base::uuid4();
    std::vector<std::string> ids;
    // Each of the four jobs serves one case: measured, refused, fitting exactly, and deleted
    // midway. They share design and data, so the growth measured for the first holds for the
    // others.
    for (int i = 0; i < 4; ++i)
        ids.push_back(server.newJob("grid", names, std::nullopt, visitor));
    const std::string users = server.newJob("grid");

    // What one job's labels and preview add, from a job produced without a bound.
    auto space = spaceWithRoom(server, 0);
    std::uint64_t before = space->used();
    server.produce(ids[0]);
    const JobQueue produced = *server.get(ids[0]);
    ASSERT_EQ(produced.status, std::string(job_status::Ready));
    // The growth covers everything the production added, not just the PDF, whose size is taken
    // separately because the report names it.
    const std::uint64_t growth = space->used() - before;
    const std::size_t pdfBytes = server.blobText(produced.storage).size();
    EXPECT_EQ(space->used(), recounted(server));

    // A byte short of room: no PDF, "Error" with the reason, and the report is counted.
    space = spaceWithRoom(server, growth - 1);
    before = space->used();
    const std::size_t blobs = server.blobCount();
    server.produce(ids[1]);
    const JobQueue refused = *server.get(ids[1]);
    EXPECT_EQ(refused.status, std::string(job_status::Error));
    EXPECT_EQ(server.mimeType(refused.storage), "text/plain");
    EXPECT_EQ(server.blobText(refused.storage),
              "The job's labels (" + std::to_string(pdfBytes) + std::string(kNotKept));
    EXPECT_FALSE(refused.preview);
    // The one new blob is the report; the refused PDF is not among them.
    EXPECT_EQ(server.blobCount(), blobs + 1);
    EXPECT_GT(space->used(), before);
    EXPECT_EQ(space->used(), recounted(server));

    // Room for exactly what the labels add: they are kept, and the space is full to the byte.
    space = spaceWithRoom(server, growth);
    server.produce(ids[2]);
    EXPECT_EQ(server.get(ids[2])->status, std::string(job_status::Ready));
    // Equality shows that the bound itself is still allowed: labels are refused only when they
    // would go past it.
    EXPECT_EQ(space->used(), space->limits().budgetBytes);
    EXPECT_EQ(space->used(), recounted(server));

    // A signed-in user's job is not held to the visitors' space.
    server.produce(users);
    EXPECT_EQ(server.get(users)->status, std::string(job_status::Ready));

    // A job deleted while it is produced keeps nothing, and takes nothing of the space.
    space = spaceWithRoom(server, 10 * growth);
    server.duringProduction = [&] {
        jobs::changeJobStatus(*server.store, ids[3], job_status::Deleted);
    };
    server.produce(ids[3]);
    before = space->used();
    EXPECT_EQ(server.get(ids[3])->status, std::string(job_status::Deleted));
    EXPECT_FALSE(server.get(ids[3])->storage);
    EXPECT_EQ(space->used(), recounted(server));
    EXPECT_EQ(space->used(), before);
}

TEST(VisitorsProduction, ProductionsAtOnceNeverPassTheSpaceTogether)
{
    Production server;
    const std::string first = server.newJob("grid", names, std::nullopt, "T" + base::uuid4());
    auto space = spaceWithRoom(server, 0);
    std::uint64_t before = space->used();
    server.produce(first);
    const std::uint64_t growth = space->used() - before;

    constexpr int kJobs = 6;
    std::vector<std::string> ids;
    for (int i = 0; i < kJobs; ++i)
        ids.push_back(server.newJob("grid", names, std::nullopt, "T" + base::uuid4()));
    // Room for two jobs' labels and the reports of the others (some 370 bytes each), never for
    // three jobs' labels.
    const std::uint64_t report = 400;
    // Six reports at 400 bytes make 2400, and growth must be more than that. With a growth of
    // 10000 the room is 22400: two jobs' labels fit with all the reports, while three would need
    // 30000.
    ASSERT_GT(growth, kJobs * report);
    space = spaceWithRoom(server, 2 * growth + kJobs * report);
    // Holds the threads until all six are there, so that their productions overlap and compete for
    // the same room.
    std::latch start(kJobs);
    std::vector<std::thread> threads;
    for (const std::string& id : ids)
        threads.emplace_back([&, id] {
            start.arrive_and_wait();
            // Calls the production step directly, past the handler and its run id. Each thread has
            // a job of its own, so the rule of one thread for each job does not keep them apart.
            jobs::produceJob(*server.store, *server.generator, id, jobs::ProductionClaim::Any);
        });
    // The counts are read after all threads have ended, when nothing changes the store any more.
    for (std::thread& t : threads)
        t.join();
    std::map<std::string, int> statuses;
    for (const std::string& id : ids)
        ++statuses[server.get(id)->status.value_or("")];
    // Two are kept and four refused whatever the order of the threads. Which two is left open, so
    // only the totals are compared.
    EXPECT_EQ(statuses, (std::map<std::string, int>{{"Error", kJobs - 2}, {"Ready", 2}}));
    // The reports may take less than was set aside for them, so the space need not be full.
    EXPECT_LE(space->used(), space->limits().budgetBytes);
    EXPECT_EQ(space->used(), recounted(server));
}

} // namespace dravo::testing
