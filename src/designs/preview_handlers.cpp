#include "designs/preview_handlers.h"

#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "base/text.h"
#include "designs/design_store.h"
#include "label/generator/drawing_task.h"
#include "label/generator/parallel_label_generator.h"
#include "pdf/preview_pdf.h"
#include "records/design.h"
#include "store/model.h"

#include <memory>

namespace dravo::designs {

namespace {

constexpr std::string_view kPngDataUrl = "data:image/png;base64,";

base::Logger& log()
{
    return base::logger("preview");
}

/// Page 1 of `pdf` fitted into 100 x 100 pixels, as a data URL; nothing when it cannot be made.
std::optional<std::string> drawPreview(const base::Config& config, std::string pdf)
{
    pdf::PreviewRequest request;
    request.pdf = std::make_shared<const std::string>(std::move(pdf));
    std::optional<pdf::PreviewList> list = pdf::PreviewPdf(config, std::move(request));
    if (!list || list->empty() || !list->front())
        return std::nullopt;
    return list->front();
}

} // namespace

std::optional<std::string> dataUrlBytes(const std::string& url)
{
    if (!url.starts_with(kPngDataUrl))
        return std::nullopt;
    try {
        return base::base64Decode(std::string_view(url).substr(kPngDataUrl.size()));
    } catch (const base::Error&) {
        return std::nullopt;
    }
}

void ImgPreviewHandler::get(const web::RouteArgs& args)
{
    begin(args);
    std::string url;
    if (const std::optional<std::string> jobId = request().find("jobId")) {
        JobPictures* jobs = services().find<JobPictures>();
        std::optional<JobPicture> job = jobs ? jobs->jobPicture(*jobId) : std::nullopt;
        if (job && job->preview.empty() && job->pdf) {
            try {
                url = drawPreview(config(), std::move(*job->pdf)).value_or("");
                if (!url.empty())
                    jobs->keepPreview(*jobId, url);
            } catch (const base::Error&) {
                log().exception("Preview of job {}", *jobId);
            }
        } else if (job) {
            url = job->preview;
        }
    } else {
        std::optional<records::Design> design = store::getByKeyName<records::Design>(
            service<store::Database>(), request().get("designId"));
        if (design)
            url = design->preview.value_or("");
    }
    std::optional<std::string> png = dataUrlBytes(url);
    if (!png)
        throw web::HttpError(404, "No preview picture");
    response().setContentType("image/png");
    response().markAsContent();
    response().write(*png);
}

void Preview2Handler::process()
{
    const std::string id = request().get("id");
    auto& db = service<store::Database>();
    std::optional<records::Design> design = store::getByKeyName<records::Design>(db, id);
    if (!design || !design->is(records::design_status::Design))
        return;

    // Drawn by id, where the productions are drawn (in a label worker, if there are any), so
    // that this process holds no copy of the design; within the limits of a label someone
    // waits for, so that a preview keeps an interpreter no longer than a visitor's label does.
    label::ProduceArgs produce;
    produce.id = id;
    produce.count = 1;
    produce.previewViewport.reset(); // the first label, not the whole page
    produce.previewSize = {pdf::PreviewSize{100, 100}};
    label::ProduceResult result;
    {
        const label::DrawingTask task(label::DrawingLimits::fromConfig(service<base::Config>()));
        result = service<label::ParallelLabelGenerator>().produce(produce);
    }
    std::optional<std::string> preview;
    if (result.pageCount > 0 && result.preview && !result.preview->empty())
        preview = result.preview->front();
    if (!preview)
        log().warning("No preview of design {}: {}", id,
                      result.pageCount > 0 ? std::string("the picture failed")
                      : result.designFault ? result.designFault->text() // its maker's words
                                           : result.pdf.value_or(""));

    // Read again: the owner may have saved or deleted the design while it was drawn.
    design = store::getByKeyName<records::Design>(db, id);
    if (!design || !design->is(records::design_status::Design))
        return;
    const DesignStore designs(services());
    if (!preview) {
        designs.announce(*design);
        return;
    }
    design->preview = *preview;
    try {
        designs.storeDesign(*design);
    } catch (const web::OutOfRoom& full) {
        // A visitor's design at the visitors' budget: it stays as it is, without a preview.
        log().warning("No preview of design {}: {}", id, full.what());
        designs.announce(*design);
    } catch (const DesignTooLarge& large) {
        // Stored before its limits: it stays as it is and is drawn, without a stored preview.
        log().warning("No preview of design {}: {}", id, large.what());
        designs.announce(*design);
    }
}

} // namespace dravo::designs
