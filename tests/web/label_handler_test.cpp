/*
 * A small handler draws a grid through LabelHandler, and the tests check what is answered, what is
 * cached and how often drawing really happens. Requests go through an Application to a handler
 * made by the registered factory, so the tests follow it through two globals, a drawing counter
 * and the last URL. Each Fixture starts with an empty cache and resets the counter.
 */
#include "base/error.h"
#include "base/registry.h"
#include "font/font_catalogue.h"
#include "label/canvas/label.h"
#include "store/memory_cache.h"
#include "support/pdf_tools.h"
#include "web/application.h"
#include "web/label_handler.h"

#include <gtest/gtest.h>

using namespace dravo;

namespace {

int drawings = 0;
std::string lastUrl;

/// The calibration page: the grid on a label canvas; "/grid?fail=1" fails while drawing.
class GridHandler : public web::LabelHandler {
protected:
    std::unique_ptr<label::Label> makeCanvas(const pdf::CanvasOptions& options) override
    {
        // Static, so the catalogue is built once and outlives the canvases made with it.
        static font::FontCatalogue catalogue(std::vector<std::string>{});
        return label::Label::make<label::Grid>(catalogue, options);
    }
    void doGet(label::Label& canvas) override
    {
        // Counted before the possible throw, so failed drawings count as well.
        ++drawings;
        lastUrl = request().url();
        if (!request().get("fail").empty())
            throw base::ValueError("no grid today");
        canvas.grid();
    }
};

struct Fixture {
    Fixture()
    {
        registry.add<web::HandlerFactory>("calibrate.GridHandler",
                                          web::handlerFactory<GridHandler>());
        services.provide(cache);
        drawings = 0;
    }
    base::Registry registry;
    store::MemoryCache cache;
    web::Services services;
    web::Application app{{{"/grid", "calibrate.GridHandler"}}, registry, services};
};

} // namespace

TEST(LabelHandler, AnswersAPdfInlineAndServesItFromTheCacheAfterwards)
{
    Fixture f;
    const net::HttpResponse first = f.app.getResponse("GET", "/grid?debug=");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.headers.get("Content-Type", ""), "application/pdf");
    EXPECT_EQ(first.headers.get("Content-Disposition", ""), "inline");
    dravo::testing::PdfFile pdf(first.body);
    EXPECT_EQ(pdf.pageCount(), 1);
    EXPECT_NE(pdf.text().find("500"), std::string::npos); // the grid's coordinates

    EXPECT_EQ(f.app.getResponse("GET", "/grid?debug=").body, first.body);
    // Still one drawing after two requests: the second body came from the cache.
    EXPECT_EQ(drawings, 1);

    // The debug text is another URL, drawn once and cached under its own key.
    const net::HttpResponse debug = f.app.getResponse("GET", "/grid?debug=1");
    EXPECT_NE(debug.headers.get("Content-Type", ""), "application/pdf");
    EXPECT_EQ(debug.headers.get("Content-Disposition", ""), "inline");
    // A result of 0 from rfind with position 0 means that the body starts with this text.
    EXPECT_EQ(debug.body.rfind("label canvas: page 595", 0), 0u) << debug.body;
    EXPECT_EQ(f.app.getResponse("GET", "/grid?debug=1").body, debug.body);
    EXPECT_EQ(drawings, 2);

    // A cached entry is written unchanged, even an empty one.
    f.app.getResponse("GET", "/grid?x=1");
    // The request before this one draws and leaves its URL in lastUrl, which is the key of the
    // entry overwritten here. With another key, the next request would find the drawn page instead
    // of the empty string.
    store::CacheSpace(f.cache, "labelHandler").set(lastUrl, std::string());
    const net::HttpResponse empty = f.app.getResponse("GET", "/grid?x=1");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");
    EXPECT_EQ(drawings, 3);
}

TEST(LabelHandler, ADrawingThatFailsIsAnErrorAndNothingIsCached)
{
    Fixture f;
    EXPECT_EQ(f.app.getResponse("GET", "/grid?fail=1").status, 500);
    // The repeat draws again, which brings the counter to 2: a failure isn't remembered either.
    EXPECT_EQ(f.app.getResponse("GET", "/grid?fail=1").status, 500);
    EXPECT_EQ(drawings, 2);
    EXPECT_EQ(f.cache.size(), 0u);
}
