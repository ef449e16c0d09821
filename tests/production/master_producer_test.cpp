#include "base/log.h"
#include "master_server.h"
#include "production/master_files.h"
#include "production/master_producer.h"
#include "support/eventually.h"
#include "support/pdf_tools.h"
#include "support/temp_dir.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace dravo::production {
namespace {

namespace fs = std::filesystem;
using base::Json;
using base::parseJson;

/// One label a page, showing the value "name" and the label number of the production.
const char* kLineLabel = R"([{"type": "#Label", "form": {"label_page_format": "pt",
    "label_data_format": "csv", "label_page_width": "200", "label_page_height": "60",
    "label_count_x": "1", "label_count_y": "1"}},
  {"type": "field", "position": {"top": 5, "left": 5, "width": 90, "height": 40},
   "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "name"}}},
  {"type": "field", "position": {"top": 55, "left": 5, "width": 90, "height": 40},
   "form": {"font": "Helvetica", "data": {"type": "dynamic", "xPath": "_labelNo"}}}])";

/// Holds the first design read after it is made (a run loading its design) until `open`, so
/// that a test acts while the run is under way. Later reads pass at once.
class RunGate {
public:
    explicit RunGate(testing::StoredDesigns& designs) : designs_(designs)
    {
        designs_.onRead = [this](std::string_view) {
            std::unique_lock lock(mutex_);
            if (reached_)
                return;
            reached_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return opened_; });
        };
    }
    ~RunGate()
    {
        open();
        designs_.onRead = nullptr;
    }
    RunGate(const RunGate&) = delete;
    RunGate& operator=(const RunGate&) = delete;

    /// Whether a read reached the gate within the tests' patience.
    bool waitForRun()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, dravo::testing::patience, [this] { return reached_; });
    }
    void open()
    {
        const std::lock_guard lock(mutex_);
        opened_ = true;
        changed_.notify_all();
    }

private:
    testing::StoredDesigns& designs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool opened_ = false;
};

class PreProductionTest : public ::testing::Test, public testing::MasterServer {
protected:
    PreProductionTest()
    {
        config.set("server.tempPrefix", fs::path(files.path()).filename().string() + "/m");
        addDesign("L1", kLineLabel);
        addRecord("m1", base::toJson(line("v1", "OLD", 10)));
    }

    static Json line(const std::string& version, const std::string& name, Json labelNo)
    {
        Json v = parseJson(R"({"master": "m1", "id": "L1"})");
        v["$version"] = version;
        v["name"] = name;
        v["_labelNo"] = std::move(labelNo);
        return v;
    }

    /// Asks for label `number` of `curVal`, as the feed of a line does.
    PreProducedPage ask(Json& curVal, Json number)
    {
        curVal["_labelNo"] = std::move(number);
        return preProduction.masterGetPdfPath(curVal);
    }

    /// The text of one page of a pre-produced file, read through the handle.
    static std::string pageText(const PreProducedPage& page)
    {
        return testing::PdfFile(page.file->read()).text(page.page);
    }

    /// Label 2 as the feed draws it once the store has handed it `stored`: the feed takes the
    /// range that its last request `asked` returned into the set it holds now. That range was
    /// drawn from the values the store replaced, so it must serve no label any more.
    std::string labelAfterStore(Json stored, const Json& asked)
    {
        for (const char* key : {"$pdf", "$pdfStart", "$pdfEnd"})
            stored[key] = asked.at(key);
        EXPECT_FALSE(fs::exists(asked.at("$pdf").text()));
        return pageText(ask(stored, 2));
    }

    std::size_t fileCount() const
    {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(files.path()), fs::directory_iterator()));
    }

    testing::TempDir files{fs::current_path()}; // the prefix is relative to the working folder
    MasterPreProduction preProduction{config, {generator, nullptr}, masters};
};

TEST_F(PreProductionTest, ServesARangeFromOneFileAndStartsAnotherOutsideIt)
{
    Json curVal = *masters.masterGet("m1");
    const PreProducedPage first = ask(curVal, 10);
    ASSERT_TRUE(first.path);
    EXPECT_EQ(first.page, 1);
    EXPECT_TRUE(isPreProductionFile(*first.path, config.text("server.tempPrefix")));
    EXPECT_EQ(curVal.at("$pdfStart"), Json(10));
    EXPECT_EQ(curVal.at("$pdfEnd"), Json(14));
    EXPECT_EQ(curVal.at("_labelNo"), Json(10)); // the master's own number is not advanced
    EXPECT_EQ(testing::PdfFile(first.file->read()).pageCount(), 5);
    EXPECT_NE(pageText(first).find("OLD"), std::string::npos);

    Json before = curVal;
    const PreProducedPage last = ask(curVal, 14);
    EXPECT_EQ(last.path, first.path);
    EXPECT_EQ(last.page, 5);
    EXPECT_NE(pageText(last).find("14"), std::string::npos);
    before["_labelNo"] = 14;
    EXPECT_EQ(curVal, before);

    const PreProducedPage next = ask(curVal, 15);
    EXPECT_NE(next.path, first.path);
    EXPECT_EQ(next.page, 1);
    EXPECT_FALSE(fs::exists(*first.path));
    EXPECT_EQ(curVal.at("$pdfStart"), Json(15));
    // The page handed out before stays readable through its handle.
    EXPECT_NE(pageText(last).find("14"), std::string::npos);

    const PreProducedPage below = ask(curVal, 3);
    EXPECT_EQ(below.page, 1);
    EXPECT_EQ(curVal.at("$pdfStart"), Json(3));
    EXPECT_EQ(fileCount(), 1u);
    // The run is what the master holds now.
    EXPECT_EQ(masters.masterGet("m1")->at("$pdf"), Json(*below.path));
}

TEST_F(PreProductionTest, DropsForeignAndMissingFilesWithoutTouchingThem)
{
    testing::TempDir elsewhere;
    const std::string outside = elsewhere.write("m123.pdf", "%PDF");
    const std::string unprefixed = files.write("other.pdf", "%PDF");
    for (const std::string& foreign : {outside, unprefixed, files / "mgone.pdf"}) {
        Json curVal = *masters.masterGet("m1");
        curVal["$pdf"] = foreign;
        curVal["$pdfStart"] = 0;
        curVal["$pdfEnd"] = 100;
        const PreProducedPage page = ask(curVal, 20);
        ASSERT_TRUE(page.path) << foreign;
        EXPECT_NE(*page.path, foreign);
        EXPECT_EQ(curVal.at("$pdfStart"), Json(20));
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(unprefixed));
}

TEST_F(PreProductionTest, StopsAtContentZeroAndTakesTextNumbers)
{
    Json empty = *masters.masterGet("m1");
    empty["_content"] = 0.0;
    const PreProducedPage none = ask(empty, 4);
    EXPECT_FALSE(none.path);
    EXPECT_EQ(none.page, 1);
    EXPECT_EQ(empty.at("$pdfEnd"), Json(0));
    EXPECT_TRUE(empty.at("$pdf").isNull());
    EXPECT_EQ(fileCount(), 0u);

    // The text "0" is no zero; "12" passes the range test and stays a text in "$pdfStart".
    empty["_content"] = "0";
    const PreProducedPage drawn = ask(empty, "12");
    ASSERT_TRUE(drawn.path);
    EXPECT_EQ(empty.at("$pdfStart"), Json("12"));
    EXPECT_EQ(empty.at("$pdfEnd"), Json(16));
    EXPECT_EQ(ask(empty, "13").page, 2);
    EXPECT_FALSE(empty.contains("_labelCountInterval"));
}

TEST_F(PreProductionTest, AFailedRangeTestStartsANewRunAndLeavesTheFile)
{
    auto lines = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler capture(lines, "vform");
    Json curVal = *masters.masterGet("m1");
    const std::string old = *ask(curVal, 1).path;
    curVal.members().erase("$pdfStart");
    const PreProducedPage page = ask(curVal, 2);
    EXPECT_NE(*page.path, old);
    EXPECT_TRUE(fs::exists(old));
    EXPECT_TRUE(lines->contains("masterGetPdfPath"));

    curVal["$pdfStart"] = "2.5"; // the range test takes whole numbers only
    EXPECT_NE(*ask(curVal, 2).path, *page.path);
    EXPECT_TRUE(fs::exists(*page.path));
}

TEST_F(PreProductionTest, AStoreDuringARunWins)
{
    Json curVal = *masters.masterGet("m1");
    RunGate gate(engine.designs);
    std::thread feed([&] { ask(curVal, 1); });
    const bool running = gate.waitForRun();
    if (running)
        masters.masterReplace("m1", line("v2", "NEW", 1));
    gate.open();
    feed.join();
    ASSERT_TRUE(running) << "the run never read its design";

    // What the feed reads next is the stored product, and so is every label drawn from it.
    Json next = *masters.masterGet("m1");
    EXPECT_EQ(next.at("name").text(), "NEW");
    EXPECT_FALSE(next.contains("$pdf"));

    const std::string text = labelAfterStore(next, curVal);
    EXPECT_NE(text.find("NEW"), std::string::npos);
    EXPECT_EQ(text.find("OLD"), std::string::npos);
}

TEST_F(PreProductionTest, AStoreThroughTheRouteDuringARunWins)
{
    Json curVal = *masters.masterGet("m1");
    RunGate gate(engine.designs);
    std::thread feed([&] { ask(curVal, 1); });
    std::optional<testing::HttpAnswer> answer;
    // The store resolves its label while the run waits: no drawing holds up another.
    if (gate.waitForRun())
        answer = send(
            "GET", "/storeMaster",
            {{"master", "m1"}, {"main", "L1"}, {"id", "L1"}, {"name", "NEW"}, {"_labelNo", "1"}});
    gate.open();
    feed.join();
    ASSERT_TRUE(answer) << "the run never read its design";
    ASSERT_EQ(answer->status(), 200);

    Json next = *masters.masterGet("m1");
    EXPECT_EQ(next.at("$version"), answer->json());
    EXPECT_EQ(next.at("name").text(), "NEW");
    const std::string text = labelAfterStore(next, curVal);
    EXPECT_NE(text.find("NEW"), std::string::npos);
    EXPECT_EQ(text.find("OLD"), std::string::npos);
}

} // namespace
} // namespace dravo::production
