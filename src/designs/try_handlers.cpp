#include "designs/try_handlers.h"

#include "auth/tokens.h"
#include "base/busy.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "designs/design_content.h"
#include "designs/design_store.h"
#include "designs/identity.h"
#include "image/png_writer.h"
#include "label/generator/drawing_task.h"
#include "label/generator/parallel_label_generator.h"
#include "pdf/pdfium_document.h"
#include "store/memory_cache.h"

#include <cmath>
#include <limits>

namespace dravo::designs {

namespace {

constexpr int kDefaultDpi = 150;
constexpr int kMaxDpi = 600;
/// Up to this many pixels the page is drawn twice as large and reduced, which smooths the
/// edges of bars and boxes; beyond it the memory of the oversampled picture is not worth it.
constexpr double kSmoothedPixels = 4.0e6;
/// The largest picture of a try-out: an A3 page at 600 dpi and more. Beyond it the picture
/// would hold the server's memory for a page that no screen shows whole.
constexpr double kMostPixels = 100.0e6;

int requestedDpi(const web::Request& request)
{
    const std::optional<std::string> given = request.find("dpi");
    if (!given || given->empty())
        return kDefaultDpi;
    const std::optional<std::int64_t> dpi = base::parseInt(*given);
    if (!dpi || *dpi < 1 || *dpi > kMaxDpi)
        throw web::HttpError(400, base::format("dpi must be a whole number from 1 to {}", kMaxDpi));
    return static_cast<int>(*dpi);
}

/// The record of the data file asked for, counted from 1; 0 when none is.
int requestedRecord(const web::Request& request)
{
    const std::optional<std::string> given = request.find("record");
    if (!given || given->empty())
        return 0;
    const std::optional<std::int64_t> record = base::parseInt(*given);
    if (!record || *record < 1 || *record > std::numeric_limits<int>::max())
        throw web::HttpError(400, "record must be a whole number from 1 on");
    return static_cast<int>(*record);
}

} // namespace

label::ProduceResult ShowHandler::drawRecord(label::ProduceArgs& produce, int record)
{
    auto& generator = service<label::ParallelLabelGenerator>();
    if (record == 0)
        return generator.produce(produce);
    produce.data = label::DesignDataFile{};
    produce.record = record;
    label::ProduceResult result = generator.produce(produce);
    if (result.records < record && !result.designFault) {
        // Fewer records than asked for (the file has changed, or a number was typed): the
        // last one, or the samples of a file without records.
        if (result.records > 0) {
            produce.record = result.records;
        } else {
            produce.data = label::NoJobData{};
            produce.record = 0;
        }
        const int records = result.records;
        result = generator.produce(produce);
        result.records = records;
    }
    response().headers().set("X-Record-Count", std::to_string(result.records));
    response().headers().set("X-Record", std::to_string(produce.record));
    return result;
}

void TryHandler::post(const web::RouteArgs& args)
{
    begin(args);
    // A try-out is a design not yet stored, held by the same limit: drawing what no design
    // may hold would cost the server its many times.
    if (const std::optional<DesignLimit> crossed = designLimitCrossed(request().body()))
        return answerDesignTooLarge(services(), request(), response(), *crossed);
    const std::string code(request().body());
    if (code.empty())
        throw web::HttpError(400, "No label description was sent to try out.");
    const std::string key = base::uuid4();
    auto& cache = service<store::MemoryCache>();
    cache.set(kTryOutSpace, key, code, kTryOutLifetime, kDesignVersion);

    auth::TokenGrant grant;
    grant.user = forceIdentity(currentUser(), request(), response());
    const auto [token, lifetime] = auth::createAccessToken(cache, grant);
    base::Json answer = base::Json::object();
    answer["url"] = "/show/" + key;
    answer["oauth"] = base::Json(base::JsonArray{base::Json(token), base::Json(lifetime)});
    response().setContentType("application/json");
    response().write(base::toJson(answer));
}

void ShowHandler::get(const web::RouteArgs& args)
{
    begin(args);
    const bool png = request().get("format") == "png";
    const int dpi = png ? requestedDpi(request()) : kDefaultDpi;
    const std::optional<store::CacheValue> code =
        service<store::MemoryCache>().get(kTryOutSpace, args.at(0), kDesignVersion);
    if (!code || !std::holds_alternative<std::string>(*code))
        throw web::HttpError(404, "This try-out is no longer kept; try the design out again.");

    label::ProduceArgs produce;
    produce.code = std::get<std::string>(*code);
    produce.count = -1;
    // The designer waits for this picture: it ends at the drawing limits, or when he has gone.
    const label::DrawingTask task(label::DrawingLimits::fromConfig(config()),
                                  [this] { return response().clientGone(); });
    const base::RefuseWhenBusy refuseWhenBusy;
    const label::ProduceResult result = drawRecord(produce, requestedRecord(request()));
    if (result.refusal)
        throw base::BusyError(*result.refusal);
    if (result.designFault) {
        // The generator has logged it as what it is: a design to mend.
        web::answerDesignFault(request(), response(), *result.designFault);
        return;
    }
    if (result.pageCount == 0) {
        response().setStatus(500);
        response().setContentType("text/plain; charset=utf-8");
        response().write(result.pdf.value_or("The label generator failed without a report."));
        return;
    }
    response().markAsContent();
    if (png) {
        std::string picture;
        try {
            picture = pageAsPng(*result.pdf, dpi);
        } catch (const web::HttpError&) {
            throw;
        } catch (const base::Error& e) {
            base::logger("design").exception("Picture of try-out {}", args.at(0));
            throw web::HttpError(500, std::string("The labels could not be drawn as a picture: ") +
                                          e.what());
        }
        response().setContentType("image/png");
        response().write(picture);
    } else {
        response().setContentType("application/pdf");
        response().write(*result.pdf);
    }
    response().headers().set("Cache-Control", "no-store");
}

std::string pageAsPng(const std::string& pdf, int dpi)
{
    pdf::PDFiumDocument document(pdf);
    if (document.getPageCount() < 1)
        throw base::ValueError("the rasteriser cannot open the document");
    const pdf::PDFiumPage page = document.loadPage(1);
    const double scale = dpi / 72.0;
    const int width = std::max(1, static_cast<int>(std::lround(page.fullWidth() * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(page.fullHeight() * scale)));
    if (double(width) * height > kMostPixels)
        throw web::HttpError(
            422,
            base::format("The page of {} × {} pt is too large for a picture at {} dpi: {} × {} "
                         "pixels, of at most {} million. Ask for fewer dots per inch.",
                         std::lround(page.fullWidth()), std::lround(page.fullHeight()), dpi, width,
                         height, kMostPixels / 1e6));
    const int aalevel = double(width) * height <= kSmoothedPixels ? 2 : 1;
    return image::writePng(page.render(width, height, {.aalevel = aalevel}),
                           image::PngEffort::Fast);
}

} // namespace dravo::designs
