#include "../production/master_server.h"
#include "base/crypto.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "devices/intermec/intermec_printer.h"
#include "production/master_producer.h"
#include "support/eventually.h"
#include "support/loopback.h"
#include "support/pdf_tools.h"
#include "support/prbuf.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace dravo::devices::intermec {
namespace {

namespace fs = std::filesystem;
using base::Json;
using base::parseJson;
using namespace std::chrono_literals;

/// The printer's side on loopback. Its port is reserved at once but refuses connections until
/// `listen`; then it takes one connection at a time on a thread of its own and keeps what each
/// one received. The test sends and drops from its own thread.
class PrinterPeer {
public:
    PrinterPeer() : listener_(testing::bindLoopback()), port_(testing::boundPort(listener_.get()))
    {
    }
    ~PrinterPeer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    void listen()
    {
        ::listen(listener_.get(), 4);
        thread_ = std::thread([this] { serve(); });
    }
    std::uint16_t port() const { return port_; }

    /// What connection `index` received once it holds `size` bytes, or all it got when it
    /// ended or `limit` passed first.
    std::string received(std::size_t index, std::size_t size,
                         std::chrono::milliseconds limit = dravo::testing::patience)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] {
            return index < links_.size() &&
                   (links_[index].bytes.size() >= size || links_[index].closed);
        });
        return index < links_.size() ? links_[index].bytes : std::string();
    }
    /// True once connection `index` has ended.
    bool waitClosed(std::size_t index, std::chrono::milliseconds limit = dravo::testing::patience)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit,
                                 [&] { return index < links_.size() && links_[index].closed; });
    }
    std::size_t connections()
    {
        std::lock_guard lock(mutex_);
        return links_.size();
    }
    /// Sends on the open connection, as one write.
    void send(const std::string& bytes)
    {
        std::lock_guard lock(mutex_);
        ASSERT_FALSE(links_.empty());
        ::send(links_.back().socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    /// Pulls the cable: the open connection ends without a goodbye.
    void drop()
    {
        std::lock_guard lock(mutex_);
        ::shutdown(links_.back().socket, SHUT_RDWR);
        paused_ = false;
    }
    /// Stops reading, so that the device's writes pile up, until the next `drop`.
    void pause() { paused_ = true; }

private:
    struct Link {
        int socket = -1;
        std::string bytes;
        bool closed = false;
    };

    void serve()
    {
        while (!stop_) {
            pollfd wait{listener_.get(), POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0)
                continue;
            const int client = ::accept(listener_.get(), nullptr, nullptr);
            if (client < 0)
                continue;
            std::size_t index;
            {
                std::lock_guard lock(mutex_);
                links_.push_back({client});
                index = links_.size() - 1;
            }
            changed_.notify_all();
            read(client, index);
        }
    }

    void read(int client, std::size_t index)
    {
        base::UniqueFd owned(client);
        char buffer[65536];
        while (!stop_) {
            if (paused_) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            pollfd wait{client, POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0)
                continue;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            std::lock_guard lock(mutex_);
            if (n <= 0)
                break;
            links_[index].bytes.append(buffer, static_cast<std::size_t>(n));
            changed_.notify_all();
        }
        std::lock_guard lock(mutex_);
        links_[index].closed = true;
        owned.reset();
        changed_.notify_all();
    }

    base::UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Link> links_;
    std::thread thread_;
};

/// One label a page, 60 × 40 mm, showing "name" and the label number.
const char* kLineLabel = R"([{"type": "#Label", "form": {"label_page_format": "mm",
    "label_data_format": "csv", "label_page_width": "60", "label_page_height": "40",
    "label_count_x": "1", "label_count_y": "1"}},
  {"type": "field", "position": {"top": 5, "left": 5, "width": 90, "height": 40},
   "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "name"}}},
  {"type": "field", "position": {"top": 55, "left": 5, "width": 90, "height": 40},
   "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "_labelNo"}}}])";

Json lineConfig()
{
    Json tree = testing::masterServerConfig();
    tree["labels"] = parseJson(R"({"types": {
        "mm": {"printerParms": "<T mm>", "convert": {"resolution": 100}},
        "bare": {"printerParms": "", "convert": {}},
        "twice": {"printerParms": "", "convert": {"rll": false}}}})");
    return tree;
}

/// A header as the printer must receive it.
std::string header(const std::string& parms, std::size_t length, std::int64_t count)
{
    return "{STOP}" + parms + "\n" + std::to_string(length) + "\n" + std::to_string(count) + "\n";
}

/// One Intermec printer "line1" over the masters of a test server, with a printer peer, its
/// program file and a page converter that the test can hold back.
class IntermecTest : public ::testing::Test, public testing::MasterServer {
protected:
    IntermecTest() : MasterServer(lineConfig())
    {
        config.set("server.tempPrefix", fs::path(files.path()).filename().string() + "/m");
        addDesign("L1", kLineLabel);
        addRecord("m1", R"({"master": "m1", "main": "L1", "deviceId": "line1", "id": "L1",
                            "labelSize": "mm", "name": "A", "$version": "v0"})");
        pgm = files.write("line.pgm", std::string("PGM\0\r\n\xff END", 11));
        for (const char* name : {"intermec", "audit", "csv"}) {
            base::logger(name).setLevel(base::LogLevel::Debug);
            captures.emplace_back(std::make_unique<base::ScopedLogHandler>(log, name));
        }
        log->setFormatter(std::make_shared<base::LogFormatter>(
            "%(name)s|%(message)s|%(fields.wrkId)s|%(fields.labelCount)s|%(fields.name)s"));
    }
    template <class F>
    auto onLoop(F&& work)
    {
        std::packaged_task<decltype(work())()> task(std::forward<F>(work));
        auto result = task.get_future();
        loop.post([&] { task(); });
        return result.get();
    }

    ~IntermecTest() override
    {
        open();
        if (device)
            onLoop([&] { device.reset(); });
        if (peer.connections() > 0)
            peer.waitClosed(peer.connections() - 1);
        // The loss has ended the producer, so no further page reaches `convert`; one that is
        // being converted must finish before the test goes.
        onLoop([] {});
        onLoop([] {});
        waitFor([&] { return converting == 0; });
    }

    Json entry(double reconnectDelay = 0.2)
    {
        Json e = parseJson(R"({"entryPoint": "standalone.intermec.PrinterFactory",
            "master": "m1", "producerParms": {}, "intervall": 0, "printerParms": "<P1>"})");
        e["printer"] = "127.0.0.1:" + std::to_string(peer.port());
        e["reconnectDelay"] = reconnectDelay;
        e["pgm"] = pgm;
        return e;
    }

    void start(Json parms)
    {
        onLoop([&] {
            ProductionSources sources{masters, preProduction, cache, {}};
            if (!realConverter)
                sources.makeConverter = [this] {
                    return production::PageConverter(
                        [this](const Json& args) { return convert(args); });
                };
            device = devices::makeDevice<PrinterFactory>(
                DeviceSetup{loop, config, std::move(parms), &pubSub, "line1"}, sources);
        });
    }

    /// What the printer gets for a page: the conversion settings, then the page's words.
    std::string convert(const Json& args)
    {
        ++converting;
        struct Done {
            std::atomic<int>& n;
            ~Done() { --n; }
        } done{converting};
        if (bigImage)
            return std::string(16u << 20, 'x');
        // The page is read before the gate, as a converter that has begun holds its file.
        std::istringstream words(testing::PdfFile(base::readFile(args.at("pdf").text()))
                                     .text(static_cast<int>(args.at("page").asInt())));
        {
            std::unique_lock lock(gateMutex);
            gateChanged.wait_for(lock, dravo::testing::patience, [&] { return gateOpen; });
        }
        std::string text = std::string("\0\r", 2) + "rll=" + base::toJson(args.at("rll"));
        if (const Json* resolution = args.find("resolution"))
            text += ";res=" + base::toJson(*resolution);
        for (std::string word; words >> word;)
            text += " " + word;
        return text;
    }
    void hold()
    {
        std::lock_guard lock(gateMutex);
        gateOpen = false;
    }
    void open()
    {
        {
            std::lock_guard lock(gateMutex);
            gateOpen = true;
        }
        gateChanged.notify_all();
    }

    /// The operator's form stores `params` for m1, as the line's station does.
    void store(std::vector<std::pair<std::string, std::string>> params)
    {
        params.insert(params.begin(), {{"master", "m1"}, {"main", "L1"}, {"deviceId", "line1"}});
        const auto answer = send("GET", "/storeMaster", params);
        ASSERT_EQ(answer.status(), 200) << answer.body();
    }
    /// Changes m1's values in place and tells the device, as a store does.
    void change(const std::function<void(Json&)>& edit)
    {
        const Json values = masters.update(
            "m1",
            [&](Json& v) {
                edit(v);
                v["$version"] = base::uuid4();
            },
            true);
        if (auto callback = masters.notifyHandler("m1"))
            callback(values);
    }

    /// The bytes connection `index` has, once it has `size` of them.
    std::string upTo(std::size_t index, std::size_t size)
    {
        std::string bytes = peer.received(index, size);
        EXPECT_GE(bytes.size(), size);
        return bytes;
    }

    bool waitFor(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = dravo::testing::patience)
    {
        for (auto end = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(5ms))
            if (done())
                return true;
        return false;
    }
    std::size_t lines(std::string_view text)
    {
        std::size_t n = 0;
        for (const auto& record : log->records())
            n += record.message.find(text) != std::string::npos;
        return n;
    }
    std::vector<Json> statusEvents()
    {
        std::vector<Json> events;
        for (const auto& [topic, message] : published())
            if (topic == "m1" && message.find("update") && message.at("update").find("_status"))
                events.push_back(message.at("update"));
        return events;
    }

    testing::TempDir files{fs::current_path()};
    std::string pgm;
    production::MasterPreProduction preProduction{config, {generator, nullptr}, masters};
    PrinterPeer peer;
    std::shared_ptr<PrinterFactory> device;
    std::shared_ptr<base::MemoryLogHandler> log = std::make_shared<base::MemoryLogHandler>();
    std::vector<std::unique_ptr<base::ScopedLogHandler>> captures;
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = true;
    std::atomic<bool> bigImage{false};
    std::atomic<int> converting{0};
    bool realConverter = false;
};

const std::string kProgram("PGM\0\r\n\xff END", 11);

TEST_F(IntermecTest, TheWholeDialogueByteForByte)
{
    peer.listen();
    start(entry());
    EXPECT_EQ(upTo(0, kProgram.size()), kProgram);
    ASSERT_TRUE(waitFor([&] { return device->deviceStatus() == DeviceStatus::Connected; }));
    EXPECT_EQ(lines("line1: Connected"), 1u);
    EXPECT_EQ(lines("line1: Download program"), 1u);

    std::string expected = kProgram;
    auto expectNext = [&](const std::string& bytes) {
        expected += bytes;
        EXPECT_EQ(upTo(0, expected.size()), expected);
    };
    const std::string image = std::string("\0\r", 2) + "rll=true;res=100 B 1";
    store({{"id", "L1"}, {"name", "B"}, {"labelCount", "12"}, {"wrkId", "W7"}});
    expectNext(header("<P1><T mm>", image.size(), 12) + image);
    EXPECT_EQ(lines("line1: Getting data for 12 labels"), 1u);
    EXPECT_TRUE(log->text().find("csv|Labels requested|W7|12|B") != std::string::npos);

    // Several requests in one chunk are each a line; so is one sent in parts.
    peer.send("R1\rR2\r\r");
    peer.send("R");
    peer.send("3\r");
    EXPECT_TRUE(waitFor([&] { return lines("line1: Received request") == 4; }));

    // A store without a count makes a label that is not sent; the next one goes out once a
    // request has come.
    store({{"id", "L1"}, {"name", "C"}});
    peer.send("\r");
    ASSERT_TRUE(waitFor([&] { return lines("line1: Received request") == 5; }));
    store({{"id", "L1"}, {"name", "D"}, {"labelCount", "2"}});
    const std::string imageD = std::string("\0\r", 2) + "rll=true;res=100 D 1";
    expectNext(header("<P1><T mm>", imageD.size(), 2) + imageD);
    EXPECT_TRUE(log->text().find("csv|Labels requested|???|2|D") != std::string::npos);

    // A master without a label type stops the printer: six bytes, no line feed.
    change([](Json& v) { v.members().erase("labelSize"); });
    expectNext("{STOP}");

    // Once the interval set a count, the frame carries it, 0 included; a bare type adds nothing
    // to the device's parameters, and its image has no resolution.
    // The count of the change is 5; the master's interval count wins.
    change([](Json& v) {
        v = parseJson(R"({"master": "m1", "id": "L1", "labelSize": "bare", "name": "E",
                          "labelCount": "5", "labelCountInterval": 3, "_labelNo": 4})");
    });
    const std::string imageE = std::string("\0\r", 2) + "rll=true E 4";
    expectNext(header("<P1>", imageE.size(), 3) + imageE);
    EXPECT_EQ(lines("line1: Getting data for 3 labels"), 1u);
    EXPECT_TRUE(log->text().find("csv|Labels requested|???|3|E") != std::string::npos);
    change([](Json& v) {
        v["labelCount"] = 5;
        v["labelCountInterval"] = 0;
    });
    expectNext(header("<P1>", imageE.size(), 0) + imageE);

    // Faults of a change are logged and drop only that change.
    const std::function<void(Json&)> faults[] = {
        [](Json& v) { v["labelCount"] = "7 "; },
        [](Json& v) {
            v["labelCount"] = "7";
            v["labelCountInterval"] = "3";
        },
        [](Json& v) {
            v.members().erase("labelCountInterval");
            v["labelSize"] = "twice";
        },
        [](Json& v) { v["labelSize"] = "unknown"; },
    };
    for (const auto& fault : faults) {
        const std::size_t errors = lines("No label batch");
        change(fault);
        ASSERT_TRUE(waitFor([&] { return lines("No label batch") == errors + 1; }));
    }
    EXPECT_EQ(lines("line1: No label batch: no label type unknown in labels.types"), 1u);
    change([](Json& v) {
        v["labelSize"] = "bare";
        v["labelCount"] = 7.9;
    });
    expectNext(header("<P1>", imageE.size(), 7) + imageE);
    EXPECT_TRUE(statusEvents().empty());
}

TEST_F(IntermecTest, AChangeWhileBusyIsDroppedAndEachBatchKeepsItsOwnCount)
{
    peer.listen();
    start(entry());
    upTo(0, kProgram.size());
    hold();
    store({{"id", "L1"}, {"name", "F"}, {"labelCount", "2"}});
    ASSERT_TRUE(waitFor([&] { return lines("labelChanged") == 1 && converting == 1; }));
    store({{"id", "L1"}, {"name", "G"}, {"labelCount", "4"}}); // busy: dropped
    ASSERT_TRUE(waitFor([&] { return lines("labelChanged") == 2; }));
    // A request from the printer lets the next change through while the first is still out.
    peer.send("REQ\r");
    ASSERT_TRUE(waitFor([&] { return lines("line1: Received request") == 1; }));
    store({{"id", "L1"}, {"name", "H"}, {"labelCount", "7"}});
    ASSERT_TRUE(waitFor([&] { return lines("labelChanged") == 3; }));
    open();
    const std::string imageF = std::string("\0\r", 2) + "rll=true;res=100 F 1";
    const std::string imageH = std::string("\0\r", 2) + "rll=true;res=100 H 1";
    const std::string expected = kProgram + header("<P1><T mm>", imageF.size(), 2) + imageF +
                                 header("<P1><T mm>", imageH.size(), 7) + imageH;
    EXPECT_EQ(upTo(0, expected.size()), expected);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(peer.received(0, 0), expected); // the dropped change never came
}

TEST_F(IntermecTest, ARefusingPrinterAndAFailedSetUpAreRetriedSilently)
{
    fs::remove(pgm);
    start(entry(0.1));
    std::this_thread::sleep_for(500ms); // refused, again and again
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Init);
    EXPECT_EQ(log->records().size(), 0u);

    peer.listen();
    // Without its program the connection is no connection: its time runs out, and it ends.
    EXPECT_TRUE(peer.waitClosed(0));
    EXPECT_EQ(peer.received(0, 0), "");
    EXPECT_EQ(device->deviceStatus(), DeviceStatus::Init);
    EXPECT_GE(lines("The connection's set-up failed"), 1u);

    files.write("line.pgm", "P2");
    ASSERT_TRUE(waitFor([&] {
        const std::size_t n = peer.connections();
        return n > 0 && peer.received(n - 1, 0) == "P2";
    }));
    EXPECT_TRUE(waitFor([&] { return device->deviceStatus() == DeviceStatus::Connected; }));
}

TEST_F(IntermecTest, AConnectionWithoutItsProgramTakesNoChangesEvenAfterARequest)
{
    fs::remove(pgm);
    peer.listen();
    start(entry(5));
    ASSERT_TRUE(waitFor([&] { return lines("The connection's set-up failed") == 1; }));
    peer.send("REQ\r");
    ASSERT_TRUE(waitFor([&] { return lines("line1: Received request") == 1; }));
    store({{"id", "L1"}, {"name", "P"}, {"labelCount", "3"}});
    change([](Json& v) { v.members().erase("labelSize"); });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(peer.received(0, 0), "");
    EXPECT_EQ(lines("Getting data"), 0u);
}

TEST_F(IntermecTest, ALinkDroppedMidLabelComesBackWithItsProgramAndNoStaleFrame)
{
    peer.listen();
    start(entry());
    upTo(0, kProgram.size());
    ASSERT_TRUE(waitFor([&] { return device->deviceStatus() == DeviceStatus::Connected; }));

    // The link goes while a label is being made, and the program changes meanwhile.
    hold();
    store({{"id", "L1"}, {"name", "J"}, {"labelCount", "1"}});
    ASSERT_TRUE(waitFor([&] { return lines("labelChanged") == 1; }));
    files.write("line.pgm", "NEW PROGRAM");
    peer.drop();
    ASSERT_TRUE(peer.waitClosed(0));
    EXPECT_EQ(upTo(1, 11), "NEW PROGRAM");
    open();
    std::this_thread::sleep_for(300ms); // the old connection's label would come meanwhile
    EXPECT_EQ(peer.received(1, 0), "NEW PROGRAM"); // ... and is not sent

    const std::vector<Json> events = statusEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].at("_status").text(), "Disconnected");
    EXPECT_EQ(events[0].at("_lastUpdate").text().size(), 19u);
    EXPECT_EQ(lines("line1: Connection lost"), 1u);
    EXPECT_TRUE(waitFor([&] { return device->deviceStatus() == DeviceStatus::Connected; }));

    // A frame far larger than the socket takes is cut by a drop while it goes out.
    bigImage = true;
    peer.pause();
    store({{"id", "L1"}, {"name", "K"}, {"labelCount", "1"}});
    ASSERT_TRUE(waitFor([&] { return lines("line1: Getting data for 1 labels") == 1; }));
    std::this_thread::sleep_for(100ms);
    peer.drop();
    ASSERT_TRUE(peer.waitClosed(1));
    EXPECT_LT(peer.received(1, 0).size(), 11 + (16u << 20));
    EXPECT_EQ(upTo(2, 11), "NEW PROGRAM");
    bigImage = false;
    store({{"id", "L1"}, {"name", "L"}, {"labelCount", "1"}});
    const std::string image = std::string("\0\r", 2) + "rll=true;res=100 L 1";
    const std::string expected = "NEW PROGRAM" + header("<P1><T mm>", image.size(), 1) + image;
    EXPECT_EQ(upTo(2, expected.size()), expected);

    // A stop publishes the loss once more and tries no more.
    device->stopDevice();
    ASSERT_TRUE(peer.waitClosed(2));
    EXPECT_TRUE(waitFor([&] { return device->deviceStatus() == DeviceStatus::Stopped; }));
    EXPECT_TRUE(waitFor([&] { return statusEvents().size() == 3; }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(peer.connections(), 3u);
}

TEST_F(IntermecTest, OverALongRunWithMasterChangesEveryLabelNumberComesOnce)
{
    peer.listen();
    start(entry());
    std::string stream = upTo(0, kProgram.size()).substr(kProgram.size());
    std::string name = "N0";
    for (int number = 1; number <= 40; ++number) {
        if (number % 10 == 0)
            name = "N" + std::to_string(number);
        const int count = number % 4 + 1;
        store({{"id", "L1"},
               {"name", name},
               {"_labelNo", std::to_string(number)},
               {"labelCount", std::to_string(count)}});
        const std::string image =
            std::string("\0\r", 2) + "rll=true;res=100 " + name + " " + std::to_string(number);
        const std::string frame = header("<P1><T mm>", image.size(), count) + image;
        const std::string all = upTo(0, kProgram.size() + stream.size() + frame.size());
        ASSERT_EQ(all.substr(kProgram.size() + stream.size()), frame) << "label " << number;
        stream += frame;
        if (number % 3 == 0)
            peer.send("OK\r");
    }
}

TEST_F(IntermecTest, TheImageIsTheLabelsRunLengthRaster)
{
    realConverter = true;
    peer.listen();
    start(entry());
    upTo(0, kProgram.size());
    store({{"id", "L1"}, {"name", "WWWW"}, {"labelCount", "1"}});
    const std::string head = "{STOP}<P1><T mm>\n";
    std::string bytes = upTo(0, kProgram.size() + head.size() + 16);
    ASSERT_EQ(bytes.substr(kProgram.size(), head.size()), head);
    const std::size_t lengthAt = kProgram.size() + head.size();
    const std::size_t length = std::stoul(bytes.substr(lengthAt));
    const std::size_t imageAt = bytes.find("\n1\n", lengthAt) + 3;
    bytes = upTo(0, imageAt + length);
    ASSERT_EQ(bytes.size(), imageAt + length);
    // 60 × 40 mm at 100 dots an inch, turned a quarter across the printer's head.
    const image::PixelValues picture = testing::decodePrbuf(bytes.substr(imageAt));
    EXPECT_EQ(picture.width, 157);
    EXPECT_EQ(picture.height, 236);
    EXPECT_GT(std::count(picture.values.begin(), picture.values.end(), 0), 100);
}

TEST(IntermecEntry, AnEntryWithoutAKeyIsRefusedByName)
{
    testing::MasterServer server;
    production::MasterPreProduction preProduction{
        server.config, {server.generator, nullptr}, server.masters};
    ProductionSources sources{server.masters, preProduction, server.cache, {}};
    Json parms = parseJson(R"({"printer": "127.0.0.1:9", "reconnectDelay": 1, "master": "m1",
        "producerParms": {}, "intervall": 0, "printerParms": ""})");
    try {
        PrinterFactory device(DeviceSetup{server.loop, server.config, parms, nullptr, "line9"},
                              sources);
        FAIL() << "made a device without a program";
    } catch (const base::KeyError& e) {
        EXPECT_STREQ(e.what(), "line9: the entry has no pgm");
    }
}

} // namespace
} // namespace dravo::devices::intermec
