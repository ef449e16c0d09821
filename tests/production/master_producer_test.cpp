#include "base/log.h"
#include "master_server.h"
#include "pdf/pdf_lock.h"
#include "production/master_files.h"
#include "production/master_producer.h"
#include "support/pdf_tools.h"
#include "support/temp_dir.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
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
    config.set("producer.preProduce", 150);
    Json curVal;
    bool storedDuringRun = false;
    // A run may end before this thread once finds it holding the drawing lock; then the master
    // is put back and the run tried again.
    for (int attempt = 0; attempt < 20 && !storedDuringRun; ++attempt) {
        masters.masterReplace("m1", line("v1", "OLD", 10));
        curVal = *masters.masterGet("m1");
        std::atomic<bool> done{false};
        std::thread feed([&] {
            ask(curVal, 1);
            done = true;
        });
        // Store the next product while the run holds the drawing lock.
        while (!done) {
            if (!pdf::PdfLock::mutex().try_lock()) {
                masters.masterReplace("m1", line("v2", "NEW", 1));
                storedDuringRun = true;
                break;
            }
            pdf::PdfLock::mutex().unlock();
            std::this_thread::yield();
        }
        feed.join();
    }
    ASSERT_TRUE(storedDuringRun) << "every run ended before the store";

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
    config.set("producer.preProduce", 150);
    Json curVal;
    std::optional<testing::HttpAnswer> answer;
    // A run may end before this thread once finds it holding the drawing lock; then the master
    // is put back and the run tried again.
    for (int attempt = 0; attempt < 20 && !answer; ++attempt) {
        masters.masterReplace("m1", line("v1", "OLD", 10));
        curVal = *masters.masterGet("m1");
        std::atomic<bool> done{false};
        std::thread feed([&] {
            ask(curVal, 1);
            done = true;
        });
        bool sawRun = false;
        while (!done && !sawRun) {
            sawRun = !pdf::PdfLock::mutex().try_lock();
            if (!sawRun)
                pdf::PdfLock::mutex().unlock();
            std::this_thread::yield();
        }
        // The store resolves its label under the drawing lock, so it waits for the run and
        // then races the run's end; the version test decides for the store either way.
        if (sawRun)
            answer = send("GET", "/storeMaster",
                          {{"master", "m1"},
                           {"main", "L1"},
                           {"id", "L1"},
                           {"name", "NEW"},
                           {"_labelNo", "1"}});
        feed.join();
    }
    ASSERT_TRUE(answer) << "every run ended before the store";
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
