#include "pdf/service_preview.h"

#include "base/config.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "net/http_client.h"
#include "net/multipart_form.h"
#include "pdf/pdf_file_reader.h"
#include "pdf/pdf_file_writer.h"

namespace dravo::pdf {

namespace {

constexpr std::size_t kWholeDocumentLimit = 1 << 20;
constexpr std::chrono::seconds kServiceTimeout{25};

// The default viewport travels as "0", every other coordinate in its shortest exact form
// ("14.173228346456693", "0.0"), never through a locale.
std::string coordinate(const Viewport& v, double value)
{
    return v.isDefault() ? std::string("0") : base::toJson(base::Json(value));
}

} // namespace

ServicePreview::ServicePreview(const base::Config& config, PreviewRequest request)
    : config_(config), request_(std::move(request))
{
    if (!request_.pdf)
        request_.pdf = std::make_shared<const std::string>();
}

ServicePreview::~ServicePreview() = default;

double ServicePreview::getScale(double maxX, double maxY, double dimX, double dimY) const
{
    return fitScale(maxX, maxY, dimX, dimY);
}

void ServicePreview::adaptPage(PdfPageCopy&) {}

std::string ServicePreview::extractPdf()
{
    if (!reader_)
        reader_ = std::make_unique<PdfFileReader>(request_.pdf);
    PdfFileWriter writer;
    PdfPageCopy page = writer.addPage(*reader_, request_.page - 1);
    adaptPage(page);
    return writer.write();
}

std::string ServicePreview::makeDataUrl(std::string_view png) const
{
    return "data:image/png;base64," + base::base64Encode(png);
}

std::optional<PreviewList> ServicePreview::getPreview(bool dataUrl)
{
    if (request_.size.empty())
        return std::nullopt;
    PreviewList out;
    try {
        const std::string& url = config_.text("converter.url");
        if (url.empty())
            return out;
        std::string cut;
        const bool whole = request_.pdf->size() <= kWholeDocumentLimit;
        if (!whole)
            cut = extractPdf();
        const Viewport& v = request_.viewport;
        for (const PreviewSize& size : request_.size) {
            net::MultipartForm form;
            form.field("page", std::to_string(whole ? request_.page : 1));
            form.field("x0", coordinate(v, v.x0));
            form.field("y0", coordinate(v, v.y0));
            form.field("x1", coordinate(v, v.x1));
            form.field("y1", coordinate(v, v.y1));
            form.field("maxWidth", std::to_string(size.maxWidth));
            form.field("maxHeight", std::to_string(size.maxHeight));
            form.file("pdf", "pdf", "application/pdf", whole ? *request_.pdf : cut);
            net::HttpClientRequest post;
            post.method = "POST";
            post.url = url;
            post.headers.set("Content-Type", form.contentType());
            post.body = form.body();
            post.timeout = kServiceTimeout;
            net::HttpClientResponse answer = net::HttpClient::fetch(post);
            if (answer.status != 200)
                out.emplace_back(std::nullopt);
            else
                out.emplace_back(dataUrl ? makeDataUrl(answer.body) : std::move(answer.body));
        }
    } catch (const std::exception&) {
        base::logger("previewpdf").exception("Create preview");
    }
    return out;
}

} // namespace dravo::pdf
