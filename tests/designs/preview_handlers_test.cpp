// Preview pictures of designs and jobs, and the preview task that draws a design's.

#include "designs/preview_handlers.h"
#include "tryout_fixture.h"

#include <gtest/gtest.h>

namespace dravo::testing {
namespace {

namespace status = records::design_status;

// The eight bytes that open a PNG file. None of them is zero, so the view built from the literal
// spans all eight.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

/// Jobs as "/imgpreview" sees them, by id.
struct FakeJobs : designs::JobPictures {
    std::map<std::string, designs::JobPicture> jobs;
    std::optional<designs::JobPicture> jobPicture(const std::string& id) const override
    {
        const auto it = jobs.find(id);
        return it == jobs.end() ? std::nullopt : std::optional(it->second);
    }
    void keepPreview(const std::string& id, const std::string& preview) override
    {
        // An id not yet in the map gets a fresh entry here, so a call for a wrong id shows up as
        // an extra job.
        jobs[id].preview = preview;
        ++kept;
    }
    // Counts the calls of keepPreview, which tells a picture drawn anew from one served out of the
    // store.
    int kept = 0;
};

class Previews : public ::testing::Test {
protected:
    // The body runs once both members exist, so `jobs` can be handed over although it is declared
    // after `server`.
    Previews() { server.services.provide<designs::JobPictures>(jobs); }

    // The default run id is the one the task accepts. With another the answer is still 200 but
    // nothing is drawn, so tests must look at the record, not just at the status.
    int runTask(const std::string& id, const std::string& runId = "run-4711")
    {
        return server.send("POST", "/preview2?runId=" + runId, {{"id", id}}).status();
    }

    /// The PDF of `code` as the try-out draws it.
    std::string pdfOf(const std::string& code)
    {
        // Takes two requests: the first keeps the description and answers with a url, the second
        // fetches that url, which gives a PDF when no format is asked for.
        const Answer tried = server.send("POST", "/try", {}, "alice", "", code);
        const std::string url = base::parseJson(tried.body()).at("url").text();
        return server.send("GET", url).body();
    }

    TryOutServer server;
    FakeJobs jobs;
};

TEST_F(Previews, TheTaskDrawsADesignsPreviewAndAnnouncesIt)
{
    server.addDesign("d1", "alice", sampleLabel("Preview me", "P-1"));
    EXPECT_EQ(runTask("d1", "wrong"), 200);
    EXPECT_FALSE(server.get("d1")->preview);

    ASSERT_EQ(runTask("d1"), 200);
    const std::optional<records::Design> drawn = server.get("d1");
    ASSERT_TRUE(drawn->preview);
    EXPECT_EQ(drawn->preview->rfind("data:image/png;base64,", 0), 0u);
    EXPECT_EQ(drawn->name, "name of d1");
    EXPECT_EQ(server.tasks->pending(), 0u); // no further preview task
    // Read after both runs, so the single message also shows that the run with the wrong id
    // announced nothing.
    const auto messages = server.published();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].second.at("preview").text(), "/imgpreview?designId=d1");

    const Answer png = server.send("GET", "/imgpreview", {{"designId", "d1"}});
    ASSERT_EQ(png.status(), 200);
    EXPECT_EQ(png.header("Content-Type"), "image/png");
    EXPECT_EQ(png.body().substr(0, 8), kPngSignature);
}

TEST_F(Previews, TheTaskLeavesDeletedAndUndrawableDesignsAlone)
{
    records::Design gone = server.addDesign("gone", "alice", sampleLabel("x", "y"));
    // The code stays drawable, so a missing preview can only come from the status.
    gone.status = std::string(status::Deleted);
    store::put(server.db, gone);
    EXPECT_EQ(runTask("gone"), 200);
    EXPECT_FALSE(server.get("gone")->preview);
    EXPECT_EQ(runTask("nothing"), 200);

    // A design that cannot be drawn keeps no preview, and open pages still hear of it.
    server.addDesign("bad", "alice", R"([{"type": "#Label", "form": {"label_page_width": "0"}},
        {"type": "nosuchkind"}])");
    EXPECT_EQ(runTask("bad"), 200);
    EXPECT_FALSE(server.get("bad")->preview);
    // The first look at the messages in this test: "gone" and "nothing" have added none to the one
    // for "bad".
    EXPECT_EQ(server.published().size(), 1u);
    EXPECT_EQ(server.send("GET", "/imgpreview", {{"designId", "bad"}}).status(), 404);
}

TEST_F(Previews, AJobWithoutPreviewIsDrawnFromItsPdf)
{
    jobs.jobs["kept"] = {.preview = "data:image/png;base64,iVBORw0KGgo=", .pdf = std::nullopt};
    jobs.jobs["drawn"] = {.preview = "", .pdf = pdfOf(sampleLabel("Job", "J-1"))};
    // Neither picture nor PDF: the job is known, yet there is nothing to draw from.
    jobs.jobs["report"] = {.preview = "", .pdf = std::nullopt};

    const Answer kept = server.send("GET", "/imgpreview", {{"jobId", "kept"}});
    ASSERT_EQ(kept.status(), 200);
    // Compares the whole body, not its first 8 bytes: the stored picture is just the signature, so
    // a newly drawn one would fail here.
    EXPECT_EQ(kept.body(), kPngSignature);

    const Answer drawn = server.send("GET", "/imgpreview", {{"jobId", "drawn"}});
    ASSERT_EQ(drawn.status(), 200);
    EXPECT_EQ(drawn.body().substr(0, 8), kPngSignature);
    // Rules out a bare signature like that of "kept".
    EXPECT_GT(drawn.body().size(), 100u);
    // The drawn preview is kept, so the PDF is drawn once.
    EXPECT_EQ(jobs.kept, 1);
    EXPECT_TRUE(jobs.jobs["drawn"].preview.starts_with("data:image/png;base64,"));
    EXPECT_EQ(server.send("GET", "/imgpreview", {{"jobId", "drawn"}}).body(), drawn.body());
    EXPECT_EQ(jobs.kept, 1);

    // Two ways to the same 404: "report" has nothing to show, and for "unknown" jobPicture gives
    // nullopt.
    for (const char* id : {"report", "unknown"})
        EXPECT_EQ(server.send("GET", "/imgpreview", {{"jobId", id}}).status(), 404) << id;
}

} // namespace
} // namespace dravo::testing
