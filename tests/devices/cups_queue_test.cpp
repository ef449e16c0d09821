#include "base/error.h"
#include "devices/local/pdf_printer_tool.h"
#include "devices/local/print_producer.h"
#include "local_printer_fixture.h"
#include "private_cups.h"
#include "support/loopback.h"
#include "support/pdf_tools.h"
#include "support/sample_pdf.h"

#include <cstdlib>
#include <cups/cups.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>

namespace dravo::devices {
namespace {

using testing::PdfFile;
using testing::Picture;

// One scheduler for the whole test program, with a queue that has a driver (the generic PDF
// printer: Letter, 600 dpi, unprintable margins) and one without.
class CupsQueue : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        cups = new testing::PrivateCups();
        labelsOut = new std::string(
            cups->addQueue("Labels", "lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd"));
        cups->addQueue("Plain");
    }
    static void TearDownTestSuite()
    {
        delete cups;
        delete labelsOut;
    }
    void SetUp() override
    {
        cups->admin("cupsaccept", {"Labels"});
        std::filesystem::remove(*labelsOut);
    }

    static inline testing::PrivateCups* cups = nullptr;
    static inline std::string* labelsOut = nullptr;
};

std::shared_ptr<const std::string> marked(int pages)
{
    return std::make_shared<const std::string>(
        testing::samplePdf(std::vector<testing::SamplePage>(pages, testing::markedPage())));
}

TEST_F(CupsQueue, AJobReachesTheQueueAtActualSizeTurnedToTheSheet)
{
    Spooler& spooler = cupsSpooler();
    const std::vector<std::string> queues = spooler.queues();
    EXPECT_EQ(queues, (std::vector<std::string>{"Labels", "Plain"}));
    const std::optional<SpoolQueue> labels = spooler.findQueue("Labels");
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->resolutionX, 600);
    ASSERT_TRUE(labels->media);
    EXPECT_EQ(labels->media->width, 21590);
    EXPECT_GT(labels->media->left, 0);

    PrintRequest request;
    request.printer = "Labels";
    request.docName = "Crate labels";
    request.pdf = marked(2);
    PrintProducer().printPdf(request);
    cups->waitIdle();
    const PdfFile printed(base::readFile(*labelsOut));
    EXPECT_EQ(printed.pageCount(), 2);
    const Picture sheet(printed.render(2, 72));
    EXPECT_EQ(sheet.width(), 612); // Letter, as the driver's default
    EXPECT_EQ(sheet.height(), 792);
    // The 200 x 100 point page turned clockwise into the sheet's physical top-left corner,
    // not the printable area's, and not fitted or centred.
    EXPECT_TRUE(sheet.dark(90, 20));
    EXPECT_TRUE(sheet.dark(95, 190));
    EXPECT_FALSE(sheet.dark(20, 10));
    EXPECT_FALSE(sheet.dark(300, 400));

    // A queue without media takes each page on a sheet of its size, unturned.
    request.printer = "Plain";
    PrintProducer().printPdf(request);
    cups->waitIdle();
    const Picture page(PdfFile(cups->lastSpooledDocument()).render(1, 72));
    EXPECT_EQ(page.width(), 200);
    EXPECT_EQ(page.height(), 100);
    EXPECT_TRUE(page.dark(20, 10));
    EXPECT_TRUE(page.dark(190, 5));
}

TEST_F(CupsQueue, TheSheetIsTheQueuesOwnDefaultMedia)
{
    // A queue set to A6 rather than the driver's Letter: the job is laid out on A6.
    const std::string out =
        cups->addQueue("Postcards", "lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd");
    struct Remove {
        ~Remove() { cups->admin("lpadmin", {"-x", "Postcards"}); }
    } remove;
    ASSERT_EQ(cups->admin("lpadmin", {"-p", "Postcards", "-o", "PageSize=A6"}).status, 0);
    const std::optional<SpoolQueue> queue = cupsSpooler().findQueue("Postcards");
    ASSERT_TRUE(queue && queue->media);
    EXPECT_EQ(queue->media->width, 10478); // the driver's A6: 297 x 420 points
    EXPECT_EQ(queue->media->length, 14817);

    PrintRequest request;
    request.printer = "Postcards";
    request.pdf = marked(1);
    PrintProducer().printPdf(request);
    cups->waitIdle();
    const Picture sheet(PdfFile(base::readFile(out)).render(1, 72));
    EXPECT_EQ(sheet.width(), 297);
    EXPECT_EQ(sheet.height(), 420);
    EXPECT_TRUE(sheet.dark(90, 20));
    EXPECT_TRUE(sheet.dark(95, 190));
    EXPECT_FALSE(sheet.dark(20, 10));
}

TEST_F(CupsQueue, AQueueIsLookedUpInOneRequestWithTheUsersOwnOptions)
{
    const auto asked = [](const std::function<void()>& lookUp) { return cups->requestsOf(lookUp); };
    const std::vector<std::string> one{"Get-Printer-Attributes"};
    EXPECT_EQ(asked([] { EXPECT_TRUE(cupsSpooler().queueState("Labels").accepting); }), one);
    ASSERT_EQ(cups->admin("cupsreject", {"Labels"}).status, 0);
    EXPECT_EQ(asked([] { EXPECT_FALSE(cupsSpooler().queueState("Labels").accepting); }), one);
    ASSERT_EQ(cups->admin("cupsdisable", {"Labels"}).status, 0);
    EXPECT_TRUE(cupsSpooler().queueState("Labels").stopped);
    ASSERT_EQ(cups->admin("cupsenable", {"Labels"}).status, 0);
    EXPECT_FALSE(cupsSpooler().queueState("Labels").stopped);

    // The media that the user's option file names for the queue is its sheet, as the machine's
    // file names it where the user's names none.
    testing::TempDir home, serverRoot;
    home.write(".cups/lpoptions", "Dest Labels/proof media=iso_a4_210x297mm\n"
                                  "Dest Labels media=iso_a6_105x148mm sides=one-sided\n");
    serverRoot.write("lpoptions", "Default Labels media=iso_a5_148x210mm\n");
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const auto sheetWith = [&](const std::string& userHome) {
        ::setenv("HOME", userHome.c_str(), 1);
        ::setenv("CUPS_SERVERROOT", serverRoot.path().c_str(), 1);
        std::optional<SpoolQueue> labels;
        EXPECT_EQ(asked([&] { labels = cupsSpooler().findQueue("Labels"); }).front(), one.front());
        ::setenv("HOME", oldHome.c_str(), 1);
        ::unsetenv("CUPS_SERVERROOT");
        return labels && labels->media ? std::pair(labels->media->width, labels->media->length)
                                       : std::pair(0, 0);
    };
    EXPECT_EQ(sheetWith(home.path().string()), std::pair(10478, 14817));       // A6
    EXPECT_EQ(sheetWith(serverRoot.path().string()), std::pair(14817, 20990)); // A5
}

TEST_F(CupsQueue, APrinterFoundOnTheNetworkGetsAQueueAndPrints)
{
    // Another scheduler on the loopback stands in for a printer on the network; what the
    // network's browsing would find of it is given by hand.
    testing::PrivateCups network;
    ::setenv("CUPS_SERVER", cups->server().c_str(), 1);
    const std::string shelfOut =
        network.addQueue("Shelf", "lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd");
    std::vector<std::string> lookedFor;
    const std::unique_ptr<Spooler> spooler =
        makeCupsSpooler([&](const std::string& name) -> std::optional<NetworkPrinter> {
            lookedFor.push_back(name);
            if (name != "Aisle_7")
                return std::nullopt;
            return NetworkPrinter{name, "ipp://" + network.server() + "/printers/Shelf", "Aisle 7"};
        });
    EXPECT_FALSE(spooler->findQueue("Nowhere"));
    // A queue of the scheduler's own is never looked for on the network.
    EXPECT_TRUE(spooler->findQueue("Labels"));
    EXPECT_EQ(lookedFor, std::vector<std::string>{"Nowhere"});
    // Asked only how it stands, it takes jobs, and no queue is made for it.
    const QueueState state = spooler->queueState("Aisle_7");
    EXPECT_TRUE(state.accepting && !state.stopped);
    EXPECT_EQ(spooler->queues(), (std::vector<std::string>{"Labels", "Plain"}));

    testing::TempDir dir;
    const std::string pdf = dir.write("shelf.pdf", *marked(2));
    std::ostringstream out, err;
    const int code =
        pdfPrinterMain({"dravo-pdfprinter", "--printer", "Aisle_7", pdf}, out, err, *spooler);
    ASSERT_EQ(code, 0) << err.str();
    // The scheduler keeps a queue for it meanwhile, which hands the job on.
    EXPECT_NE(cups->admin("lpstat", {"-v", "Aisle_7"}).output.find(network.server()),
              std::string::npos);
    cups->waitIdle();
    network.waitIdle();
    EXPECT_EQ(PdfFile(base::readFile(shelfOut)).pageCount(), 2);
}

TEST_F(CupsQueue, AJobMadeWithoutItsDocumentIsFoundByItsIdentityAlone)
{
    // Two jobs of one name and one user that the scheduler holds without a document, as it does
    // when the answer to a job's making never reached its client.
    const auto make = [](const std::string& uuid) {
        http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                                    HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
        ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
        const std::string uri = "ipp://localhost/printers/Labels";
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     cupsUser());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "Crates");
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_URI, "job-uuid", nullptr, uuid.c_str());
        ipp_t* answer = cupsDoRequest(http, request, "/");
        ipp_attribute_t* id = ippFindAttribute(answer, "job-id", IPP_TAG_INTEGER);
        const int made = id ? ippGetInteger(id, 0) : 0;
        ippDelete(answer);
        httpClose(http);
        return made;
    };
    const std::string ours = "urn:uuid:0b6f2d3e-5c1a-4f47-9a51-7d2f0c9e8a11";
    const int other = make("urn:uuid:4e1c7a90-2b3d-4c5e-8f60-1a2b3c4d5e6f");
    const int mine = make(ours);
    ASSERT_GT(other, 0);
    ASSERT_GT(mine, 0);
    Spooler& spooler = cupsSpooler();
    std::optional<QueuedJob> found = spooler.findJob("Labels", ours);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, mine);
    EXPECT_EQ(found->title, "Crates");
    EXPECT_EQ(found->state, SpooledJobState::Incomplete);
    EXPECT_FALSE(spooler.findJob("Labels", "urn:uuid:9d8c7b6a-5f4e-4d3c-8b2a-190817263544"));
    EXPECT_FALSE(spooler.findJob("Plain", ours));
    spooler.cancelJob(mine);
    found = spooler.findJob("Labels", ours);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->state, SpooledJobState::Ended);
    EXPECT_EQ(spooler.jobState(other), SpooledJobState::Incomplete);
    spooler.cancelJob(other);
}

TEST_F(CupsQueue, APrinterFileGetsTheDriversOutput)
{
    testing::TempDir dir;
    PrintRequest request;
    request.printer = "Labels";
    request.pdf = marked(3);
    request.prnFile = (dir.path() / "labels.prn").string();
    PrintProducer().printPdf(request);
    // The generic PDF printer's driver makes PDF, on its Letter sheets.
    const PdfFile file(base::readFile(request.prnFile));
    EXPECT_EQ(file.pageCount(), 3);
    EXPECT_EQ(Picture(file.render(1, 72)).height(), 792);
    EXPECT_TRUE(cups->pendingJobs().empty()); // nothing went to the queue

    // Without a driver the file holds the spooled document itself.
    request.printer = "Plain";
    PrintProducer().printPdf(request);
    EXPECT_EQ(PdfFile(base::readFile(request.prnFile)).pageCount(), 3);
    EXPECT_THROW(PrintProducer().printPdf({"Nowhere", {}, request.prnFile, "", marked(1)}),
                 base::ValueError);
}

TEST_F(CupsQueue, ASchedulerOutOfReachIsNoMissingPrinter)
{
    // A port that refuses every connection. The scheduler's address is each thread's own, so
    // only this thread asks there.
    const base::UniqueFd closed = testing::bindLoopback();
    const std::string address = "127.0.0.1:" + std::to_string(testing::boundPort(closed.get()));
    std::string said;
    std::thread([&] {
        cupsSetServer(address.c_str());
        PrintRequest request;
        request.printer = "Labels";
        request.pdf = marked(1);
        try {
            PrintProducer().printPdf(request);
        } catch (const base::ValueError& e) {
            said = std::string("ValueError: ") + e.what();
        } catch (const base::SystemError& e) {
            said = e.what();
        }
    }).join();
    EXPECT_TRUE(said.starts_with("Cannot reach the printer \"Labels\": ")) << said;
    // Where the scheduler answers, an unknown queue is still a missing printer.
    EXPECT_FALSE(cupsSpooler().findQueue("Nowhere"));
}

TEST_F(CupsQueue, AHungSchedulerIsAnErrorInWordsAfterABoundedWait)
{
    // A port that takes connections and never answers, as a scheduler that hangs does.
    const base::UniqueFd hung = testing::bindLoopback();
    ASSERT_EQ(::listen(hung.get(), 16), 0);
    const std::string address = "127.0.0.1:" + std::to_string(testing::boundPort(hung.get()));
    std::string said;
    bool answering = true;
    std::chrono::steady_clock::duration took{};
    std::thread([&] {
        cupsSetServer(address.c_str());
        const auto began = std::chrono::steady_clock::now();
        try {
            cupsSpooler().findQueue("Labels");
        } catch (const SchedulerUnreachable& e) {
            said = e.what();
        }
        took = std::chrono::steady_clock::now() - began;
        answering = cupsSpooler().answering();
    }).join();
    EXPECT_EQ(said, "Cannot reach the printer \"Labels\": the print scheduler at " + address +
                        " cannot be reached (no answer within 15 s)");
    EXPECT_LT(took, kSchedulerAnswerTimeout + std::chrono::seconds(10));
    EXPECT_FALSE(answering);
    // Each address is known apart: this thread's scheduler answers.
    EXPECT_TRUE(cupsSpooler().answering());
    EXPECT_TRUE(cupsSpooler().findQueue("Labels"));
}

TEST_F(CupsQueue, AStoredJobPrintsAndARejectingQueueNeverShowsPrinted)
{
    testing::LocalPrinterServer server(cupsSpooler());
    auto printer = server.registered("Labels@");
    ASSERT_EQ(printer->printers().size(), 1u);
    const std::string id = printer->printers()[0].first;

    const std::string printed = server.queue(id, 2);
    EXPECT_EQ(server.statusesOf(printed),
              (std::vector<std::string>{"Queued", "Printing", "Printed"}));
    cups->waitIdle();
    EXPECT_EQ(PdfFile(base::readFile(*labelsOut)).pageCount(), 2);
    const std::string completed = cups->admin("lpstat", {"-W", "completed", "-o", "Labels"}).output;
    EXPECT_NE(completed.find("Labels-"), std::string::npos) << completed;

    ASSERT_EQ(cups->admin("cupsreject", {"Labels"}).status, 0);
    EXPECT_THROW(server.queue(id, 1), base::SystemError);
    // The queue may take jobs again later: the job waits, and says why.
    std::vector<std::string> others;
    for (const auto& [channel, msg] : server.published()) {
        if (channel == server.channel("owner1") && msg.at("id").text() != printed)
            others.push_back(msg.at("status").text() + " " + msg.get("note", ""));
    }
    ASSERT_EQ(others.size(), 3u);
    EXPECT_EQ(others[0], "Queued ");
    EXPECT_EQ(others[1], "Printing ");
    EXPECT_TRUE(others[2].starts_with("Printing The printer \"Labels\" refused the job"))
        << others[2];
    EXPECT_TRUE(cups->pendingJobs().empty()) << cups->pendingJobs();
}

} // namespace
} // namespace dravo::devices
