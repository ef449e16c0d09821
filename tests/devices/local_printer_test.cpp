#include "base/error.h"
#include "base/log.h"
#include "devices/local/local_printer.h"
#include "fake_spooler.h"
#include "jobs/job_note.h"
#include "jobs/job_status.h"
#include "local_printer_fixture.h"
#include "records/printer.h"
#include "store/query.h"
#include "support/eventually.h"
#include "support/pdf_tools.h"
#include "support/sample_pdf.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace dravo::devices {
namespace {

/// The job server over the fake spooler, with three queues.
class FakePrinterServer : public testing::LocalPrinterServer {
public:
    FakePrinterServer() : LocalPrinterServer(fake)
    {
        fake.add("Zebra ZT410", 203, 203, SpoolMedia{10160, 5080, 0, 0, 0, 0});
        fake.add("Office Zebra", 300, 300, testing::a4());
        fake.add("Zebra ZT410 second", 203, 203);
    }
    ~FakePrinterServer() { shutdownDevices(); }
    testing::FakeSpooler fake;
};

const std::string zebraId = "ac3daa6be0c5269b61ec180fe0beb246"; // openssl dgst -md5 -hmac

TEST(LocalPrinter, RegistersTheMatchingQueuesAsPrintersOfThisComputer)
{
    FakePrinterServer server;
    auto printer = server.device("Zebra");
    EXPECT_EQ(printer->deviceStatus(), DeviceStatus::Init);
    EXPECT_EQ(printer->getPrinterId("Zebra ZT410@PC7"), zebraId);
    printer->registerPrinters();

    const LocalPrinterTable table = printer->printers();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].first, zebraId);
    EXPECT_EQ(table[0].second.device, "Zebra ZT410@PC7");
    EXPECT_EQ(table[0].second.localName, "Zebra ZT410");
    EXPECT_EQ(table[1].second.device, "Zebra ZT410 second@PC7");
    const auto record = store::getByKeyName<records::Printer>(server.db, zebraId);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "Zebra ZT410@PC7");
    EXPECT_EQ(record->description, "localprinter");
    EXPECT_EQ(record->deviceType, "localprinter");
    EXPECT_FALSE(record->owner);
    EXPECT_FALSE(record->deviceAddress);

    // Another computer, another printer.
    ::setenv("COMPUTERNAME", "PC8", 1);
    printer->registerPrinters();
    EXPECT_NE(printer->printers().at(0).first, zebraId);
    EXPECT_TRUE(store::getByKeyName<records::Printer>(server.db, zebraId)); // the old one stays
}

TEST(LocalPrinter, ThePatternMatchesFromTheStartOfTheDeviceName)
{
    const std::vector<std::pair<std::string, std::size_t>> cases{{"Zebra", 2},
                                                                 {"ZT410", 0},
                                                                 {"zebra", 0},
                                                                 {"Zebra ZT410$", 0},
                                                                 {".+@PC7$", 3},
                                                                 {"", 3},
                                                                 {"Office Zebra@PC7$", 1}};
    FakePrinterServer server;
    for (const auto& [pattern, count] : cases) {
        auto printer = server.device(pattern);
        printer->registerPrinters();
        EXPECT_EQ(printer->printers().size(), count) << pattern;
    }
}

TEST(LocalPrinter, ARegistrationThatCannotListLeavesAnEmptyTable)
{
    FakePrinterServer server;
    auto printer = server.device("Zebra");
    printer->registerPrinters();
    ASSERT_EQ(printer->printers().size(), 2u);
    server.fake.unreachable = true;
    printer->registerPrinters();
    EXPECT_TRUE(printer->printers().empty());
    server.fake.unreachable = false;
    for (const std::optional<std::string>& pattern :
         {std::optional<std::string>("Zebra("), std::optional<std::string>()}) {
        auto other = server.device(pattern);
        other->registerPrinters();
        EXPECT_TRUE(other->printers().empty());
    }
    EXPECT_THROW(LocalPrinter({server.loop, *server.web, server.db, server.blobs, server.pending,
                               server.spooler},
                              server.deviceConfig, ""),
                 base::ValueError);
}

TEST(LocalPrinter, AQueuedJobPrintsOnItsQueueBetweenPrintingAndPrinted)
{
    FakePrinterServer server;
    server.registered("Zebra ZT410@");
    const std::string id = server.queue(zebraId, 3);
    EXPECT_EQ(server.statusesOf(id), (std::vector<std::string>{"Queued", "Printing", "Printed"}));
    EXPECT_EQ(server.status(id), "Printed");
    ASSERT_EQ(server.fake.submitted.size(), 1u);
    const SpoolJob& job = server.fake.submitted[0];
    EXPECT_EQ(job.printer, "Zebra ZT410");
    EXPECT_EQ(job.title, "Crate labels");
    EXPECT_EQ(testing::PdfFile(*job.pdf).pageCount(), 3);
}

TEST(LocalPrinter, AJobThatCannotPrintRaisesAndNeverShowsPrinted)
{
    FakePrinterServer server;
    server.registered("Zebra ZT410@");
    server.printers.printers["elsewhere"] = {"localprinter", std::nullopt};
    // The spooler refuses, the PDF is gone, the printer is not one of this computer's.
    server.fake.refuse = true;
    EXPECT_THROW(server.queue(zebraId), base::SystemError);
    server.fake.refuse = false;
    EXPECT_THROW(server.queue(zebraId, 1, false), base::ValueError);
    EXPECT_THROW(server.queue("elsewhere"), jobs::DeliveryWaits);
    EXPECT_TRUE(server.fake.submitted.empty());
    for (const auto& [channel, msg] : server.published())
        EXPECT_NE(msg.at("status").text(), "Printed");
}

TEST(LocalPrinter, RegistrationPrintsUnfinishedJobsAgainAndGoesOnAfterAFailure)
{
    FakePrinterServer server;
    auto printer = server.registered("Zebra");
    server.devices.setPrinter(nullptr); // jobs wait while no device is plugged in
    const std::string broken = server.queue(zebraId, 1, false);
    const std::string good = server.queue(zebraId, 2);
    const std::string second = server.queue(printer->printers().at(1).first, 1);
    server.devices.setPrinter(printer);

    printer->registerPrinters();
    // A job without its PDF can never print: it ends, saying why, and is not tried again.
    EXPECT_EQ(server.status(broken), "Error");
    EXPECT_EQ(jobs::readJobNote(server.blobs, *server.get(broken)),
              "There is no document to print");
    EXPECT_EQ(server.status(good), "Printed");
    EXPECT_EQ(server.status(second), "Printed");
    EXPECT_EQ(server.fake.submitted.size(), 2u);
}

TEST(LocalPrinter, AJobWhoseQueueStillRefusesAtARegistrationWaitsWithAWarning)
{
    FakePrinterServer server;
    auto printer = server.registered("Zebra ZT410@");
    server.devices.setPrinter(nullptr); // the job waits from before the device's start
    const std::string waiting = server.queue(zebraId, 1);
    server.devices.setPrinter(printer);
    auto capture = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(capture, "localprinter");

    server.fake.refuse = true;
    printer->registerPrinters();
    EXPECT_EQ(server.status(waiting), "Printing");
    EXPECT_EQ(printer->waitingJobs(), 1u);
    bool warned = false;
    for (const base::LogRecord& r : capture->records()) {
        EXPECT_LT(r.level, base::LogLevel::Error) << r.message;
        warned = warned || (r.level == base::LogLevel::Warning &&
                            r.message.find("still waits for its printer") != std::string::npos);
    }
    EXPECT_TRUE(warned) << capture->text();

    server.fake.refuse = false;
    printer->recheck();
    EXPECT_EQ(server.status(waiting), "Printed");
}

/// The one job that waits "Printing".
std::string printingJob(FakePrinterServer& server)
{
    const std::vector<jobs::JobQueue> jobs =
        store::Query<jobs::JobQueue>(server.db).filter("status =", "Printing").all();
    EXPECT_EQ(jobs.size(), 1u);
    return jobs.empty() ? "" : *jobs[0].id;
}

TEST(LocalPrinter, AJobThatWaitsForItsQueueIsTriedAgainOnceTheQueueTakesIt)
{
    FakePrinterServer server;
    auto printer = server.registered("Zebra ZT410@");
    const auto note = [&](const std::string& id) {
        return jobs::readJobNote(server.blobs, *server.get(id)).value_or("");
    };

    // Not accepting jobs: the job waits, and is looked at again until the queue takes it.
    server.fake.refuse = true;
    EXPECT_THROW(server.queue(zebraId, 1), base::SystemError);
    const std::string refused = printingJob(server);
    EXPECT_EQ(printer->waitingJobs(), 1u);
    EXPECT_NE(note(refused).find("refused the job"), std::string::npos) << note(refused);
    printer->recheck();
    EXPECT_EQ(server.status(refused), "Printing");
    EXPECT_TRUE(server.fake.submitted.empty());
    server.fake.refuse = false;
    printer->recheck();
    EXPECT_EQ(server.status(refused), "Printed");
    EXPECT_EQ(note(refused), "");
    EXPECT_EQ(server.fake.submitted.size(), 1u);
    EXPECT_EQ(printer->waitingJobs(), 0u);

    // A stopped queue takes the job and holds it: the job waits until it has printed there, and
    // a registration meanwhile does not send it again.
    server.fake.stopped = true;
    const std::string held = server.queue(zebraId, 1);
    EXPECT_EQ(server.statusesOf(held).back(), "Printing");
    EXPECT_EQ(note(held), LocalPrinter::kQueueStopped);
    printer->registerPrinters();
    printer->recheck();
    EXPECT_EQ(server.fake.submitted.size(), 2u);
    EXPECT_EQ(server.status(held), "Printing");
    // Nor after a restart, when the device finds the job in its queue.
    printer->shutdown();
    auto restarted = server.registered("Zebra ZT410@");
    EXPECT_EQ(server.fake.submitted.size(), 2u);
    EXPECT_EQ(restarted->waitingJobs(), 1u);
    server.fake.stopped = false;
    restarted->recheck();
    EXPECT_EQ(server.status(held), "Printed");
    EXPECT_EQ(note(held), "");
    EXPECT_EQ(server.fake.submitted.size(), 2u);
    EXPECT_EQ(restarted->waitingJobs(), 0u);
}

TEST(LocalPrinter, AJobThatWaitedWhileTheQueuesCouldNotBeListedPrintsOnceTheyCanBe)
{
    FakePrinterServer server;
    auto printer = server.registered("Zebra ZT410@");
    printer->startDevice(); // registers again, on the device's worker
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (server.fake.listed < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.fake.listed, 2);
    const auto reachable = [&](bool yes) {
        std::lock_guard lock(server.fake.mutex);
        server.fake.unreachable = !yes;
    };
    // A registration while the scheduler is out of reach (after the one under way) finds no
    // queue of this computer's.
    reachable(false);
    printer->registerPrinters();
    ASSERT_TRUE(printer->printers().empty());
    EXPECT_THROW(server.queue(zebraId, 1), base::SystemError);
    const std::string waiting = printingJob(server);
    printer->recheck();
    EXPECT_EQ(server.status(waiting), "Printing");
    EXPECT_TRUE(server.fake.submitted.empty());

    // The scheduler answers again: the next look registers the queues and sends the job, once.
    reachable(true);
    printer->recheck();
    EXPECT_EQ(printer->printers().size(), 1u);
    EXPECT_EQ(server.status(waiting), "Printed");
    printer->recheck();
    EXPECT_EQ(server.fake.submitted.size(), 1u);
    EXPECT_EQ(printer->waitingJobs(), 0u);
}

// Assigning a produced job to a queue that refuses it: the assignment stands and the caller hears
// so; a queue that refuses for now is no fault (the job waits and prints once the queue takes
// it), a document that can never print is refused in words, in the caller's language.
TEST(LocalPrinter, AJobWhoseSchedulerIsOutOfReachWaitsAndPrintsOnceOnlyWhenItAnswersAgain)
{
    FakePrinterServer server;
    auto printer = server.registered("Zebra ZT410@");
    const auto note = [&](const std::string& id) {
        return jobs::readJobNote(server.blobs, *server.get(id)).value_or("");
    };
    const auto printing = [&] {
        std::vector<std::string> ids;
        for (const jobs::JobQueue& job :
             store::Query<jobs::JobQueue>(server.db).filter("status =", "Printing").all())
            ids.push_back(*job.id);
        return ids;
    };

    // Known out of reach: the job waits, saying why, and nobody waits on the scheduler for it.
    server.fake.outOfReach = true;
    EXPECT_THROW(server.queue(zebraId, 1), jobs::DeliveryWaits);
    const std::string waited = printingJob(server);
    EXPECT_EQ(note(waited), LocalPrinter::kSchedulerOutOfReach);
    EXPECT_EQ(server.fake.found, 0);
    printer->recheck();
    EXPECT_EQ(server.status(waited), "Printing");
    server.fake.outOfReach = false;
    printer->recheck();
    EXPECT_EQ(server.status(waited), "Printed");
    EXPECT_EQ(note(waited), "");
    EXPECT_EQ(server.fake.submitted.size(), 1u);

    // Gone after it made the job: the job is followed there, and a registration meanwhile does
    // not send it again. Had the scheduler all of it, the job is printed.
    server.fake.loseAfterCreate = true;
    EXPECT_THROW(server.queue(zebraId, 1), jobs::DeliveryWaits);
    const std::string whole = printing().at(0);
    EXPECT_EQ(note(whole), LocalPrinter::kSchedulerOutOfReach);
    // Had it only part of the document, that job is cancelled there and the job sent again.
    EXPECT_THROW(server.queue(zebraId, 1), jobs::DeliveryWaits);
    std::vector<std::string> lost = printing();
    std::erase(lost, whole);
    ASSERT_EQ(lost.size(), 1u);
    server.fake.loseAfterCreate = false;
    server.fake.states[3] = SpooledJobState::Incomplete;
    printer->registerPrinters();
    EXPECT_EQ(server.fake.submitted.size(), 3u);
    printer->recheck();
    EXPECT_EQ(server.status(whole), "Printed");
    EXPECT_EQ(server.fake.cancelled, std::vector<int>{3});
    printer->recheck();
    EXPECT_EQ(server.status(lost[0]), "Printed");
    EXPECT_EQ(note(lost[0]), "");
    EXPECT_EQ(server.fake.submitted.size(), 4u);
    EXPECT_EQ(printer->waitingJobs(), 0u);
}

TEST(LocalPrinter, AJobWhoseIdNeverCameBackIsSentOnceTheJobMadeForItIsCancelled)
{
    FakePrinterServer server;
    auto printer = server.registered("Zebra ZT410@");
    // Another program's job of the same name, made without its document, is no job of ours.
    server.fake.submitted.push_back({"Zebra ZT410", "Labels", nullptr, {}});
    server.fake.states[1] = SpooledJobState::Incomplete;

    // The scheduler made the job and went out of reach before its id came back.
    server.fake.loseBeforeId = true;
    EXPECT_THROW(server.queue(zebraId, 1), jobs::DeliveryWaits);
    const std::string id = printingJob(server);
    EXPECT_EQ(jobs::readJobNote(server.blobs, *server.get(id)).value_or(""),
              LocalPrinter::kSchedulerOutOfReach);
    server.fake.loseBeforeId = false;
    server.fake.outOfReach = true;
    printer->recheck();
    EXPECT_EQ(server.status(id), "Printing");
    EXPECT_TRUE(server.fake.cancelled.empty());

    // Once it answers, the job it made is cancelled and the job is sent once.
    server.fake.outOfReach = false;
    printer->recheck();
    EXPECT_EQ(server.status(id), "Printed");
    EXPECT_EQ(server.fake.cancelled, std::vector<int>{2});
    EXPECT_EQ(server.fake.submitted.size(), 3u);
    printer->recheck();
    EXPECT_EQ(server.fake.submitted.size(), 3u);
    EXPECT_EQ(printer->waitingJobs(), 0u);
}

TEST(LocalPrinter, AfterARestartAJobTheSchedulerHasWholeIsFollowedThereNotSentAgain)
{
    FakePrinterServer server;
    auto printer = server.registered("Zebra ZT410@");
    // Two jobs whose scheduler went away while it took them; the server stops meanwhile.
    server.fake.loseAfterCreate = true;
    EXPECT_THROW(server.queue(zebraId, 1), jobs::DeliveryWaits);
    const std::string whole = printingJob(server);
    EXPECT_THROW(server.queue(zebraId, 1), jobs::DeliveryWaits);
    server.fake.loseAfterCreate = false;
    printer->shutdown();
    ASSERT_EQ(server.fake.submitted.size(), 2u);
    std::string part;
    for (const jobs::JobQueue& job :
         store::Query<jobs::JobQueue>(server.db).filter("status =", "Printing").all())
        if (*job.id != whole)
            part = *job.id;
    // The scheduler had the whole of the first, which waits to print; of the second only part.
    server.fake.stopped = true;
    server.fake.states[2] = SpooledJobState::Incomplete;

    auto restarted = server.registered("Zebra ZT410@");
    EXPECT_EQ(server.fake.cancelled, std::vector<int>{2});
    EXPECT_EQ(server.fake.submitted.size(), 3u); // the second once more, the first not
    EXPECT_EQ(server.status(whole), "Printing");
    server.fake.stopped = false;
    restarted->recheck();
    EXPECT_EQ(server.status(whole), "Printed");
    EXPECT_EQ(server.status(part), "Printed");
    // Once known, nothing is looked for again at the next start.
    auto again = server.registered("Zebra ZT410@");
    EXPECT_EQ(server.fake.submitted.size(), 3u);
    EXPECT_EQ(again->waitingJobs(), 0u);
}

TEST(LocalPrinter, AnAssignmentToAQueueThatRefusesIsStoredAndAnsweredInWords)
{
    FakePrinterServer server;
    auto printer = server.registered("Zebra ZT410@");
    const auto ready = [&](bool withPdf) {
        jobs::JobQueue j = server.job("owner1", "Ready");
        j.href = "/blob/" +
                 (withPdf ? server.blob(*j.id + "-pdf", testing::samplePdf({testing::markedPage()}))
                          : std::string("gone"));
        server.store->storeJob(j);
        return *j.id;
    };
    const auto note = [&](const std::string& id) {
        return jobs::readJobNote(server.blobs, *server.get(id)).value_or("");
    };
    auto capture = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(capture);

    server.fake.refuse = true;
    const std::string waiting = ready(true);
    const auto answer = server.send("POST", "/assignJob", {{"id", waiting}, {"printer", zebraId}});
    EXPECT_EQ(answer.status(), 200) << answer.body();
    EXPECT_EQ(answer.body(), "");
    EXPECT_EQ(server.get(waiting)->target.value_or(""), zebraId);
    EXPECT_EQ(server.statusesOf(waiting),
              (std::vector<std::string>{"Ready", "Queued", "Printing", "Printing"}));
    EXPECT_NE(note(waiting).find("refused the job"), std::string::npos) << note(waiting);
    EXPECT_EQ(printer->waitingJobs(), 1u);
    for (const base::LogRecord& r : capture->records())
        EXPECT_LT(r.level, base::LogLevel::Error) << r.message;
    server.fake.refuse = false;
    printer->recheck();
    EXPECT_EQ(server.status(waiting), "Printed");

    // No document to print: the job ends "Error", and the caller learns why.
    struct Case {
        std::string language;
        std::string words;
    };
    for (const Case& c : {Case{"en", "The printer refused the job: There is no document to print"},
                          Case{"de", "Der Drucker hat den Auftrag abgelehnt:"}}) {
        const std::string broken = ready(false);
        const testing::LocalAnswer refused = testing::serveLocally(
            *server.web,
            testing::formRequest("POST", "/assignJob", {{"id", broken}, {"printer", zebraId}},
                                 {{"Accept-Language", c.language}}));
        EXPECT_EQ(refused.status(), 422) << c.language;
        EXPECT_NE(refused.body().find(c.words), std::string::npos) << refused.body();
        EXPECT_EQ(server.status(broken), "Error");
        EXPECT_EQ(server.get(broken)->target.value_or(""), zebraId);
    }
    EXPECT_EQ(server.fake.submitted.size(), 1u);
}

TEST(LocalPrinter, AWaitingJobThatMovedOnIsLetGo)
{
    FakePrinterServer server;
    auto printer = server.registered("Zebra ZT410@");
    server.fake.refuse = true;
    EXPECT_THROW(server.queue(zebraId, 1), base::SystemError);
    const std::string refused = printingJob(server);
    server.fake.refuse = false;
    server.fake.stopped = true;
    const std::string held = server.queue(zebraId, 1);
    ASSERT_EQ(printer->waitingJobs(), 2u);
    // Both are deleted while they wait: neither prints nor comes back.
    for (const std::string& id : {refused, held})
        jobs::changeJobStatus(*server.store, id, jobs::job_status::Deleted);
    server.fake.stopped = false;
    printer->recheck();
    EXPECT_EQ(printer->waitingJobs(), 0u);
    EXPECT_EQ(server.fake.submitted.size(), 1u);
    for (const auto& [channel, msg] : server.published())
        EXPECT_NE(msg.at("status").text(), "Printed");
}

TEST(LocalPrinter, StartsOnceASecondAfterItIsMadeAndAgainAfterAStop)
{
    FakePrinterServer server;
    auto printer = server.device("Zebra");
    printer->scheduleStart(std::chrono::milliseconds(50));
    printer->startDevice(); // the scheduled start then finds it active
    ASSERT_TRUE(testing::eventually([&] { return server.fake.listed > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150)); // past the scheduled start
    EXPECT_EQ(printer->deviceStatus(), DeviceStatus::Active);
    EXPECT_EQ(server.fake.listed, 1);

    printer->stopDevice();
    EXPECT_EQ(printer->deviceStatus(), DeviceStatus::Stopped);
    EXPECT_EQ(printer->printers().size(), 2u); // a stopped device keeps its printers
    printer->startDevice();
    EXPECT_TRUE(testing::eventually([&] { return server.fake.listed >= 2; }));
    EXPECT_EQ(server.fake.listed, 2);
}

TEST(LocalPrinter, AJobUpdatePrintsOnlyQueuedJobsOfItsOwnPrintersWhileActive)
{
    FakePrinterServer server;
    auto printer = server.registered("Zebra ZT410@");
    server.devices.setPrinter(nullptr);
    const std::string id = server.queue(zebraId, 1);
    jobs::JobQueue job = *server.get(id);
    printer->jobUpdate(job); // "Init": nothing
    printer->startDevice();
    jobs::JobQueue elsewhere = job;
    elsewhere.target = "elsewhere";
    printer->jobUpdate(elsewhere);
    jobs::JobQueue printing = job;
    printing.status = "Printing";
    printer->jobUpdate(printing);
    printer->jobUpdate(job);
    testing::eventually([&] { return server.status(id) == "Printed"; });
    printer->shutdown();
    EXPECT_EQ(server.fake.submitted.size(), 1u);
    EXPECT_EQ(server.status(id), "Printed");
}

// A job update that the queue refuses for now leaves the job waiting: a warning, no error.
TEST(LocalPrinter, AJobUpdateThatItsQueueRefusesForNowWaitsWithoutAnError)
{
    FakePrinterServer server;
    auto printer = server.registered("Zebra ZT410@");
    server.devices.setPrinter(nullptr);
    const std::string id = server.queue(zebraId, 1);
    auto capture = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(capture, "localprinter");
    const auto warned = [&] {
        for (const base::LogRecord& r : capture->records())
            if (r.message.find("Job " + id + " waits for its printer") != std::string::npos)
                return true;
        return false;
    };
    server.fake.refuse = true;
    printer->startDevice();
    printer->jobUpdate(*server.get(id));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!warned() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    printer->shutdown();
    EXPECT_TRUE(warned()) << capture->text();
    for (const base::LogRecord& r : capture->records())
        EXPECT_LT(r.level, base::LogLevel::Error) << r.message;
    EXPECT_EQ(server.status(id), "Printing");
    EXPECT_EQ(printer->waitingJobs(), 1u);
}

} // namespace
} // namespace dravo::devices
