/*
 * Renders PDF pages through an outside converter. A document parses the bytes and makes pages of
 * its variant; a page's render copies the stored page into a new PDF, cuts, turns and scales the
 * copy, hands the result to the variant's doRender and reduces the PNG that comes back. Pages
 * refer to their document, so it must outlive them. setViewport comes before render, and a render
 * that changed its copy ends by selecting the whole page again.
 */
#include "pdf/service_document.h"

#include "base/config.h"
#include "base/error.h"
#include "base/format.h"
#include "base/temp_file.h"
#include "image/convert.h"
#include "image/one_bit.h"
#include "image/png_reader.h"
#include "image/resample.h"
#include "net/http_client.h"
#include "net/multipart_form.h"
#include "pdf/pdf_file_writer.h"
#include "pdf/process_preview.h"

namespace dravo::pdf {

namespace {

constexpr std::size_t kHeldDocumentLimit = 1 << 20;
constexpr std::chrono::seconds kServiceTimeout{25};

int oversampled(int size, int aalevel)
{
    // Widened before the multiplication, so that two large ints cannot overflow: 800 at level 4
    // gives 3200, while 300000 at level 4 gives 1200000 and is refused.
    const long long v = static_cast<long long>(size) * aalevel;
    if (size < 1 || aalevel < 1 || v > 1'000'000)
        throw base::ValueError(base::format("no render of {} pixels at level {}", size, aalevel));
    return static_cast<int>(v);
}

} // namespace

// ---- document ----

BasePDFDocument::BasePDFDocument(const base::Config& config, std::shared_ptr<const std::string> pdf,
                                 const std::string& password)
    : config_(config), reader_(pdf, password)
{
    // doRender has no parameter for a password, so bytes that came with one are not kept and their
    // pages go out as written copies.
    if (password.empty() && pdf && pdf->size() < kHeldDocumentLimit)
        src_ = std::move(pdf);
}

BasePDFDocument::~BasePDFDocument() = default;

std::unique_ptr<BasePDFPage> BasePDFDocument::loadPage(int pageNo) const
{
    return pageObject(pageNo, src_);
}

std::unique_ptr<BasePDFPage>
ServicePDFDocument::pageObject(int pageNo, std::shared_ptr<const std::string> src) const
{
    return std::make_unique<ServicePDFPage>(*this, pageNo, std::move(src));
}

std::unique_ptr<BasePDFPage>
ProcessPDFDocument::pageObject(int pageNo, std::shared_ptr<const std::string> src) const
{
    return std::make_unique<ProcessPDFPage>(*this, pageNo, std::move(src));
}

// ---- page ----

BasePDFPage::BasePDFPage(const BasePDFDocument& doc, int pageNo,
                         std::shared_ptr<const std::string> src)
    : doc_(doc), src_(std::move(src)), pageNo_(pageNo)
{
    load();
}

BasePDFPage::~BasePDFPage() = default;

void BasePDFPage::load()
{
    const PdfRect art = doc_.reader().pageBox(pageNo_ - 1, PageBox::Art);
    fullWidth_ = art.width();
    fullHeight_ = art.height();
    viewport_ = {0, 0, fullWidth_, fullHeight_};
    customViewport_ = false;
    reloadRequired_ = false;
}

void BasePDFPage::close()
{
    src_.reset();
}

void BasePDFPage::setViewport(const Viewport& viewport)
{
    if (viewport.wholePage()) {
        viewport_ = {0, 0, fullWidth_, fullHeight_};
        customViewport_ = false;
    } else {
        viewport_ = viewport;
        customViewport_ = true;
    }
}

double BasePDFPage::getScale(double maxX, double maxY, double dimX, double dimY) const
{
    return fitScale(maxX, maxY, dimX, dimY);
}

bool BasePDFPage::adaptPage(PdfPageCopy& page, int renderWidth, int renderHeight, int angle)
{
    bool changed = false;
    double width = 0, height = 0;
    if (customViewport_) {
        const Viewport& v = viewport_;
        width = std::abs(v.x1 - v.x0);
        height = std::abs(v.y0 - v.y1);
        // Read before the loop replaces the MediaBox. The viewport counts y downwards, the PDF
        // upwards: with top 842, y from 100 to 300 becomes 542 to 742.
        const double top = page.box(PageBox::Media).ury;
        const PdfRect media{v.x0, top - v.y1, v.x1, top - v.y0};
        for (PageBox which :
             {PageBox::Media, PageBox::Crop, PageBox::Trim, PageBox::Art, PageBox::Bleed})
            page.setBox(which, media);
        changed = true;
    } else {
        const PdfRect art = page.box(PageBox::Art);
        width = art.width();
        height = art.height();
    }
    if (angle != 0) {
        page.rotate(-angle); // this family turns counter-clockwise
        changed = true;
        // A quarter turn exchanges the page's width and height, and the scale must fit the page as
        // turned.
        if (angle == 90 || angle == 270)
            std::swap(width, height);
    }
    const double scale = getScale(renderWidth, renderHeight, width, height);
    // A scale of exactly 1.0 adds no change, which lets extractPdf send the held bytes.
    if (scale != 1.0) {
        page.scale(scale); // every box the page sets follows, so none cuts the picture off
        changed = true;
    }
    reloadRequired_ = reloadRequired_ || changed;
    return changed;
}

std::pair<std::string, int> BasePDFPage::extractPdf(int renderWidth, int renderHeight, int angle)
{
    PdfFileWriter writer;
    PdfPageCopy page = writer.addPage(doc_.reader(), pageNo_ - 1);
    const bool changed = adaptPage(page, renderWidth, renderHeight, angle);
    // Page 7 unchanged goes out as the held document with number 7; adapted, it is the sole page
    // of a new PDF, hence number 1.
    if (!changed && src_ && !src_->empty())
        return {*src_, pageNo_};
    return {writer.write(), 1};
}

image::Raster BasePDFPage::render(int width, int height, int angle, int aalevel, bool mono)
{
    const int renderWidth = oversampled(width, aalevel);
    const int renderHeight = oversampled(height, aalevel);
    auto [pdf, pageNo] = extractPdf(renderWidth, renderHeight, angle);
    const std::optional<std::string> png = doRender(pdf, pageNo);
    if (!png || png->empty())
        throw base::ValueError("the converter gave no picture of the page");
    // Resampling and the one-bit steps below take grey or colour with alpha.
    image::Raster picture = image::readPng(*png);
    if (picture.mode() != image::PixelMode::L)
        picture = image::convert(picture, image::PixelMode::RGBA);
    // The reduction comes before the threshold, since one-bit pixels would have no greys left to
    // average. At level 1 nothing is resized, so the picture keeps the size the converter gave it.
    if (aalevel != 1 && mono)
        picture = image::thresholdToOneBit(
            image::toGrey(image::resize(picture, width, height, image::Filter::Box)), 128);
    else if (aalevel != 1)
        picture = image::resize(picture, width, height, image::Filter::Lanczos3);
    else if (mono)
        picture = image::ditherToOneBit(image::toGrey(picture));
    // Reached only when nothing above threw: after a failed conversion the viewport stays set, so
    // a retry draws the same cut.
    if (reloadRequired_)
        load(); // a custom viewport serves one render
    return picture;
}

void BasePDFPage::renderDC(DeviceContext&, int, int, int, int, int)
{
    throw base::ValueError("a converter-backed page cannot print on a device context");
}

// ---- variants ----

std::optional<std::string> ServicePDFPage::doRender(const std::string& pdf, int pageNo)
{
    net::MultipartForm form;
    form.field("page", std::to_string(pageNo));
    form.file("pdf", "pdf", "application/pdf", pdf);
    net::HttpClientRequest post;
    post.method = "POST";
    post.url = doc_.config().text("converter.url");
    // Header and body must come from the same form, since the header names the boundary that
    // separates the body's parts.
    post.headers.set("Content-Type", form.contentType());
    post.body = form.body();
    post.timeout = kServiceTimeout;
    net::HttpClientResponse answer = net::HttpClient::fetch(post);
    if (answer.status != 200)
        return std::nullopt;
    return std::move(answer.body);
}

// Defined here because the header only declares TempFile, and unique_ptr needs the complete type
// to delete it.
ProcessPDFPage::~ProcessPDFPage() = default;

base::TempFile& ProcessPDFPage::openPdfFile()
{
    // The new file is made before the old one is removed; a reference from an earlier call dangles
    // afterwards.
    tempPdf_ = std::make_unique<base::TempFile>(doc_.config().text("server.tempPrefix"), ".pdf");
    return *tempPdf_;
}

std::optional<std::string> ProcessPDFPage::doRender(const std::string& pdf, int pageNo)
{
    return ProcessPreview::runConverter(doc_.config(), pdf, pageNo);
}

} // namespace dravo::pdf
