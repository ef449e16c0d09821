#include "web/label_handler.h"

#include "base/format.h"
#include "label/canvas/label.h"
#include "store/memory_cache.h"

namespace dravo::web {

namespace {

/// The cache entries of label handlers, by full request URL.
constexpr const char* cacheSpace = "labelHandler";

} // namespace

std::string describeCanvas(const label::Label& canvas)
{
    return base::format("label canvas: page {} x {} pt, {} x {} labels of {} x {} pt, offset "
                        "{}, {}, {} dpi",
                        canvas.pageSize.first, canvas.pageSize.second, canvas.xCount, canvas.yCount,
                        canvas.xSize, canvas.ySize, canvas.xOffset, canvas.yOffset,
                        canvas.resolution);
}

void LabelHandler::get(const RouteArgs&)
{
    if (!request().get("debug").empty())
        debug = true;
    else
        response().setContentType("application/pdf");
    response().markAsContent();
    response().headers().set("Content-Disposition", "inline");

    const store::CacheSpace cache(service<store::MemoryCache>(), cacheSpace);
    const std::string url = request().url();
    std::optional<std::string> body = cache.bytes(url);
    if (!body) {
        body = generate();
        cache.set(url, *body);
    }
    response().write(*body);
}

std::string LabelHandler::generate()
{
    // The canvas is this request's own, as a label run's is: nothing is held while it draws.
    std::unique_ptr<label::Label> canvas = makeCanvas({.pageCompression = true});
    doGet(*canvas);
    std::string pdf = canvas->getpdfdata();
    return debug ? describeCanvas(*canvas) : pdf;
}

} // namespace dravo::web
