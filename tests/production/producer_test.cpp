#include "base/crypto.h"
#include "base/log.h"
#include "master_server.h"
#include "net/event_loop.h"
#include "net/thread_pool.h"
#include "production/master_producer.h"
#include "production/producer.h"
#include "store/memory_cache.h"
#include "support/eventually.h"
#include "support/pdf_tools.h"
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace dravo::production {
namespace {

namespace fs = std::filesystem;
using base::Json;
using base::parseJson;
using namespace std::chrono_literals;

/// One label a page, showing the value "name" and the label number.
const char* kLineLabel = R"([{"type": "#Label", "form": {"label_page_format": "pt",
    "label_data_format": "csv", "label_page_width": "200", "label_page_height": "60",
    "label_count_x": "1", "label_count_y": "1"}},
  {"type": "field", "position": {"top": 5, "left": 5, "width": 90, "height": 40},
   "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "name"}}},
  {"type": "field", "position": {"top": 55, "left": 5, "width": 90, "height": 40},
   "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "_labelNo"}}}])";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class ProducerTest : public ::testing::Test, public testing::MasterServer {
protected:
    template <class F>
    auto onLoop(F&& work)
    {
        std::packaged_task<decltype(work())()> task(std::forward<F>(work));
        auto result = task.get_future();
        loop.post([&] { task(); });
        return result.get();
    }

    ProducerTest()
    {
        config.set("server.tempPrefix", fs::path(files.path()).filename().string() + "/m");
        config.set("producer.preProduce", Json(20));
        addDesign("L1", kLineLabel);
        addRecord("m1", R"({"master": "m1", "id": "L1", "labelSize": "small", "name": "A",
                            "_labelNo": 1, "$version": "v1"})");
        loopThread = std::thread([this] { loop.run(); });
    }
    ~ProducerTest() override
    {
        if (producer)
            onLoop([&] { producer.reset(); });
        workers.stop();
        loop.stop();
        loopThread.join();
    }

    /// The converter of the line: the text of the page, words joined by blanks. Every call
    /// whose number `failEvery` divides fails, and so does the first conversion of a page whose
    /// text is `failOnce`. Each text converted is counted in `converted`.
    PageConverter textConverter()
    {
        return [this](const Json& args) -> std::string {
            std::istringstream words(testing::PdfFile(readFile(args.at("pdf").text()))
                                         .text(static_cast<int>(args.at("page").asInt())));
            std::string word, text;
            while (words >> word)
                text += (text.empty() ? "" : " ") + word;
            bool fail = failEvery && ++conversions % failEvery == 0;
            {
                std::lock_guard lock(convertedMutex);
                if (++converted[text] == 1 && text == failOnce)
                    fail = true;
            }
            convertedChange.notify_all();
            if (fail)
                throw std::runtime_error("printer data lost");
            return text;
        };
    }

    /// Waits until a page with `text` has gone through the converter.
    bool waitConverted(const std::string& text)
    {
        std::unique_lock lock(convertedMutex);
        return convertedChange.wait_for(lock, dravo::testing::patience,
                                        [&] { return converted.count(text) > 0; });
    }

    /// What a deferred result ends with.
    static PrintData wait(const net::Deferred<PrintData>& result)
    {
        std::promise<PrintData> done;
        auto future = done.get_future();
        result.then([&](const PrintData& data) { done.set_value(data); },
                    [&](std::exception_ptr) { done.set_value("error"); });
        EXPECT_EQ(future.wait_for(dravo::testing::patience), std::future_status::ready);
        return future.get();
    }

    void makeProducer(Producer::ChangeCallback passive = {}, double intervall = 0)
    {
        onLoop([&] {
            producer = Producer::create(
                deps, "m1", [this](const Json& e) { events.push_back(e); }, std::move(passive),
                Json::object(), intervall);
        });
    }

    /// One label as a line asks for it: the label type, the data, and once the data came, the
    /// count and the store of the advanced number. Nothing for a label without data.
    PrintData printOne()
    {
        const auto size = onLoop([&] { return producer->getLabelSize(); });
        EXPECT_TRUE(size.has_value());
        PrintData data = wait(onLoop([&] { return producer->getData(); }));
        if (data)
            onLoop([&] {
                producer->getProduced();
                producer->updateMaster();
            });
        return data;
    }

    testing::TempDir files{fs::current_path()};
    net::EventLoop loop;
    net::ThreadPool workers{2, "producer"};
    MasterPreProduction preProduction{config, {generator, nullptr}, masters};
    std::atomic<int> conversions{0};
    int failEvery = 0;
    std::string failOnce;
    std::mutex convertedMutex;
    std::condition_variable convertedChange;
    std::map<std::string, int> converted;
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    ProducerDeps deps{loop,
                      workers,
                      masters,
                      preProduction,
                      cache,
                      config,
                      [this] { return textConverter(); },
                      [this] { return now; }};
    std::shared_ptr<Producer> producer;
    std::vector<Json> events;
    std::thread loopThread;
};

TEST_F(ProducerTest, OverAThousandLabelsNoNumberIsSkippedOrRepeated)
{
    failEvery = 23;
    makeProducer();
    std::int64_t expected = 1;
    std::string name = "A";
    int failures = 0;
    while (expected <= 1050) {
        if (expected % 150 == 0) {
            // The line's operator stores new values between two labels; like every store, it
            // drops the range drawn from the old ones.
            name = "N" + std::to_string(expected);
            masters.update(
                "m1",
                [&](Json& values) {
                    values["$version"] = base::uuid4();
                    values["name"] = name;
                    for (const char* key : {"$pdf", "$pdfStart", "$pdfEnd"})
                        values.members().erase(key);
                },
                true);
        }
        const PrintData data = printOne();
        if (!data) {
            ++failures;
            continue;
        }
        ASSERT_EQ(*data, name + " " + std::to_string(expected));
        ++expected;
    }
    EXPECT_GT(failures, 20);
    EXPECT_EQ(masters.masterGet("m1")->at("_labelNo").asInt(), 1051);
    EXPECT_EQ(base::toJson(events.back()), R"({"_labelNo": 1051})");
}

TEST_F(ProducerTest, ALabelMadeAheadIntoANewRangeLendsNoNumberToTheOneThatFailed)
{
    // Ranges of 5: label 5 ends the first, and label 6, made ahead while 5 is out, begins the
    // next. The conversion of label 5 fails, whichever worker gets to it first.
    config.set("producer.preProduce", Json(5));
    failOnce = "A 5";
    makeProducer();
    for (int number = 1; number <= 4; ++number)
        ASSERT_EQ(printOne(), PrintData("A " + std::to_string(number)));
    EXPECT_EQ(printOne(), std::nullopt);
    // Label 6 has drawn its range by now; the line asks for label 5 again and must get it.
    ASSERT_TRUE(waitConverted("A 6"));
    EXPECT_EQ(printOne(), PrintData("A 5"));
    EXPECT_EQ(printOne(), PrintData("A 6"));
}

TEST_F(ProducerTest, AChangeDuringProductionWinsOverTheOldCopy)
{
    makeProducer();
    ASSERT_EQ(printOne(), PrintData("A 1")); // label 2 is made ahead now
    onLoop([&] { return producer->getLabelSize(); });
    const auto pending = onLoop([&] { return producer->getData(); });
    // A store while label 2 is out: the line's old copy must not come back.
    masters.masterReplace("m1", parseJson(R"({"master": "m1", "id": "L1", "labelSize": "s",
        "name": "B", "_labelNo": 7, "$version": "v2"})"));
    EXPECT_EQ(wait(pending), PrintData("A 2"));
    onLoop([&] {
        producer->getProduced();
        producer->updateMaster();
    });
    const Json stored = *masters.masterGet("m1");
    EXPECT_EQ(stored.at("name").text(), "B");
    EXPECT_EQ(stored.at("_labelNo").asInt(), 7);
    EXPECT_FALSE(stored.find("$pdf"));
    EXPECT_EQ(base::toJson(events.back()), R"({"_labelNo": 3})"); // reported all the same
    EXPECT_EQ(printOne(), PrintData("B 7"));
    EXPECT_EQ(printOne(), PrintData("B 8"));
}

TEST_F(ProducerTest, MissingVersionAndLabelNumberAndFailures)
{
    addRecord("m1", R"({"master": "m1", "id": "L1", "labelSize": "s", "name": "C",
                        "_labelNo": "x", "_content": "12.0"})");
    makeProducer();
    auto errors = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler capture(errors, "producer");
    // An unreadable number is label 1 for making it and for counting it: label 2 follows.
    EXPECT_EQ(printOne(), PrintData("C 1"));
    EXPECT_EQ(masters.masterGet("m1")->at("_labelNo"), Json(2));
    onLoop([&] { return producer->getLabelSize(); });
    EXPECT_EQ(wait(onLoop([&] { return producer->getData(false); })), PrintData("C 2"));
    EXPECT_EQ(onLoop([&] { return producer->getProduced(); }), 24); // labels 1 and 2: 2 × 12
    // A setting the producer gives itself fails the production, with a trace.
    onLoop([&] { return producer->getLabelSize(); });
    EXPECT_FALSE(
        wait(onLoop([&] { return producer->getData(false, parseJson(R"({"page": 3})")); })));
    EXPECT_TRUE(errors->contains("Production of m1 failed"));
    onLoop([&] { producer->terminate(); });
    onLoop([&] { return producer->getLabelSize(); });
    EXPECT_FALSE(wait(onLoop([&] { return producer->getData(false); })));
    EXPECT_THROW(onLoop([&] { producer->terminate(); }), base::ValueError);
}

TEST_F(ProducerTest, TerminateRemovesOnlyItsOwnChangeHandler)
{
    std::promise<Json> changed;
    makeProducer([&](const Json& values) { changed.set_value(values); });
    const auto first = producer;
    auto second = onLoop([&] {
        return Producer::create(
            deps, "m1", [](const Json&) {}, [](const Json&) {});
    });
    onLoop([&] { first->terminate(); }); // the second's registration stays
    EXPECT_TRUE(masters.notifyHandler("m1"));
    onLoop([&] { second->terminate(); });
    EXPECT_FALSE(masters.notifyHandler("m1"));
    onLoop([&] { second.reset(); });
}

TEST_F(ProducerTest, IntervalTicksAlignToMidnightUtc)
{
    using std::chrono::seconds;
    const auto at = std::chrono::system_clock::time_point(seconds(20000 * 86400 + 36930));
    EXPECT_DOUBLE_EQ(Producer::firstDelay(3600, at), 2670); // 10:15:30 → 11:00:00
    EXPECT_DOUBLE_EQ(Producer::firstDelay(900, at), 870);
    EXPECT_DOUBLE_EQ(Producer::firstDelay(900, at + seconds(870)), 900);
    EXPECT_NEAR(Producer::firstDelay(0.5, at + 250ms), 0.25, 1e-3);

    // A tick 0.25 s away: new version, the range file gone, the count reset, the device told.
    const std::string pdf = files.write("m-range.pdf", "%PDF");
    addRecord("m1", R"({"master": "m1", "id": "L1", "$version": "v1", "$pdf": ")" + pdf +
                        R"(", "labelCountInterval": 7})");
    now = at + 250ms;
    std::promise<Json> told;
    std::atomic<bool> once{false};
    makeProducer(
        [&](const Json& values) {
            if (!once.exchange(true))
                told.set_value(values);
        },
        0.5);
    auto future = told.get_future();
    ASSERT_EQ(future.wait_for(dravo::testing::patience), std::future_status::ready);
    const Json values = future.get();
    EXPECT_NE(values.at("$version").text(), "v1");
    EXPECT_EQ(values.at("labelCountInterval").asInt(), 0);
    EXPECT_FALSE(values.find("$pdf"));
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_EQ(parseJson(storedCode("m1")), values);
    onLoop([&] { producer->terminate(); });
}

} // namespace
} // namespace dravo::production
