#include "production/vform_handlers.h"

#include "base/busy.h"
#include "base/config.h"
#include "base/format.h"
#include "base/log.h"
#include "base/registry.h"
#include "label/description/json_label.h"
#include "label/generator/drawing_task.h"
#include "pdf/pdfium_preview.h"
#include "pdf/preview_pdf.h"
#include "production/label_devices.h"
#include "production/label_output.h"
#include "store/memory_cache.h"

#include <memory>

namespace dravo::production {

namespace {

base::Logger& log()
{
    return base::logger("vform");
}

/// The default disposition keeps its quoting as callers have always received it.
constexpr const char* kDefaultDisposition =
    "inline;filename='dravo.pdf';filename*=utf-8''DRAVO.pdf";

/// The box `_width` × `_height` that the picture of a label is fitted into; HttpError 400 for
/// one that no picture fits or that is too large to draw.
std::pair<int, int> pictureBox(const web::Request& request)
{
    const int width = integerParameter(request, "_width", 1000);
    const int height = integerParameter(request, "_height", 1000);
    if (width < 1 || height < 1)
        throw web::HttpError(400, "_width and _height must be at least 1");
    if (std::int64_t{width} * height > pdf::kMaxPreviewPixels)
        throw web::HttpError(
            400, base::format("_width × _height may be at most {} pixels", pdf::kMaxPreviewPixels));
    return {width, height};
}

/// Page 1 of `pdf` as a PNG within `box`.
std::string picture(const base::Config& config, std::string pdf, std::pair<int, int> box)
{
    pdf::PreviewRequest preview;
    preview.pdf = std::make_shared<const std::string>(std::move(pdf));
    preview.size = {pdf::PreviewSize{box.first, box.second}};
    std::optional<pdf::PreviewList> pictures = pdf::PreviewPdf(config, std::move(preview), false);
    if (!pictures || pictures->empty() || !pictures->front())
        throw base::SystemError("no picture of the label could be made");
    return std::move(*pictures->front());
}

} // namespace

bool VformHandler::prepare()
{
    web::BaseRequestHandler::prepare();
    template_values["id"] = base::Json(request().get("id"));
    // The form preselects the printer used last in the browser, else the first reachable one.
    base::JsonArray printers;
    base::JsonArray reachable;
    if (const auto* devices = services().find<LabelDevices>()) {
        for (std::string& name : devices->printerNames())
            printers.emplace_back(std::move(name));
        for (std::string& name : devices->reachablePrinterNames())
            reachable.emplace_back(std::move(name));
    }
    template_values["printers"] = base::Json(std::move(printers));
    template_values["reachablePrinters"] = base::Json(std::move(reachable));
    templateName = "vform.html";
    return true;
}

void VformHandler::post(const web::RouteArgs& args)
{
    begin(args);
    produceOutput();
}

void VformHandler::produceOutput()
{
    const web::Request& req = request();
    const std::string id = req.get("id");
    const int recCount = integerParameter(req, "_recCount", 0);
    // This route needs no sign-in: a huge count would keep a server thread drawing for as long
    // as it likes, so it is refused before any work.
    const long long most = service<base::Config>().integer("producer.maxRecords");
    if (recCount > most)
        throw web::HttpError(400, "_recCount may be at most " + std::to_string(most));
    const std::string format = req.get("_targetFormat", "pdf");
    // Checked before any drawing, as the count is.
    const std::pair<int, int> box = format == "png" ? pictureBox(req) : std::pair{0, 0};
    log().debug("{}", id);

    // The caller waits for these labels: they end at the drawing limits, or when he has gone.
    const label::DrawingTask task(label::DrawingLimits::fromConfig(service<base::Config>()),
                                  [this] { return response().clientGone(); });
    const base::RefuseWhenBusy refuseWhenBusy;
    const ProducerServices producerServicesOfServer = producerServices(services());
    RequestProducer producer(producerServicesOfServer, req);
    prepareRequestedLabel(producer, services(), id);
    if (recCount != 0) {
        for (int i = 0; i < recCount; ++i) {
            producer.suffix = "." + std::to_string(i);
            producer.run().draw(producer);
        }
    } else {
        producer.suffix.clear();
        producer.run().draw(producer);
    }
    std::string answer = producer.run().finish();

    if (format == "pdf") {
        if (req.get("_debug").empty())
            response().setContentType("application/pdf");
        response().headers().set("Content-Disposition",
                                 headerValue(req.get("_disposition", kDefaultDisposition)));
    } else if (format == "png") {
        answer = picture(service<base::Config>(), std::move(answer), box);
        response().setContentType("image/png");
    }

    if (const std::string target = req.get("_target"); !target.empty())
        store::CacheSpace(service<store::MemoryCache>(), kOutputSpace).set(target, answer);
    response().markAsContent();
    response().write(answer);
}

void CachedHandler::get(const web::RouteArgs& args)
{
    const std::string key = args.empty() ? std::string() : args.front();
    std::optional<std::string> body =
        store::CacheSpace(service<store::MemoryCache>(), kOutputSpace).bytes(key);
    if (!body)
        throw web::HttpError(404, "no output is kept under this key");
    // The caller names the type, but never one that a browser would run: the bytes are the
    // producer's, and their texts the design's.
    if (const std::optional<std::string> type = request().find("_type"))
        response().setContentType(web::passiveContentType(headerValue(*type)));
    response().markAsContent();
    if (const std::string disposition = headerValue(request().get("_disposition"));
        !disposition.empty())
        response().headers().set("Content-Disposition", disposition);
    response().write(*body);
}

void registerVformHandlers(base::Registry& registry)
{
    using web::HandlerFactory;
    using web::handlerFactory;
    registry.add<HandlerFactory>("vform.VformHandler", handlerFactory<VformHandler>());
    registry.add<HandlerFactory>("vform.ProduceLabelHandler",
                                 handlerFactory<ProduceLabelHandler>());
    registry.add<HandlerFactory>("vform.CachedHandler", handlerFactory<CachedHandler>());
}

} // namespace dravo::production
