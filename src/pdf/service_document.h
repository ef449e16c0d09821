#pragma once

#include "image/raster.h"
#include "pdf/pdf_file_reader.h"
#include "pdf/viewport.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace dravo::base {
class Config;
class TempFile;
} // namespace dravo::base

namespace dravo::pdf {

class BasePDFDocument;
class DeviceContext;
class PdfPageCopy;

/// A page of a converter-backed document: it offers the rasteriser page's measures and
/// viewport, and renders by handing a PDF of the page, cut to the viewport, turned
/// counter-clockwise and scaled to one point a pixel, to an outside converter (`doRender`).
/// Each render adapts a fresh copy of the page as the document stores it. A custom viewport
/// serves the next render that changes the page: after it the page is loaded again.
class BasePDFPage {
public:
    /// Loads the page: RangeError for a number outside the document.
    BasePDFPage(const BasePDFDocument& doc, int pageNo, std::shared_ptr<const std::string> src);
    virtual ~BasePDFPage();
    BasePDFPage(const BasePDFPage&) = delete;
    BasePDFPage& operator=(const BasePDFPage&) = delete;

    /// Reads the page's ArtBox again and selects the whole page.
    virtual void load();
    /// Drops the document's bytes; the measures still answer.
    virtual void close();

    int pageNo() const { return pageNo_; }
    double fullWidth() const { return fullWidth_; }
    double fullHeight() const { return fullHeight_; }
    const Viewport& viewport() const { return viewport_; }
    bool customViewport() const { return customViewport_; }
    /// Whether a render changed the page since it was loaded: its next normal end loads the
    /// page again.
    bool reloadRequired() const { return reloadRequired_; }
    /// The extent of the viewport.
    virtual double getPageWidth() const { return viewport_.width(); }
    virtual double getPageHeight() const { return viewport_.height(); }
    /// A viewport of zero width plus height selects the whole page; any other is kept as given.
    virtual void setViewport(const Viewport& viewport);
    /// See `fitScale`.
    virtual double getScale(double maxX, double maxY, double dimX, double dimY) const;

    /// Cuts, turns (counter-clockwise by `angle`, a multiple of 90) and scales `page` to fit
    /// renderWidth x renderHeight at one pixel a point; true when it changed the page, which
    /// also sets `reloadRequired`.
    virtual bool adaptPage(PdfPageCopy& page, int renderWidth, int renderHeight, int angle = 0);
    /// The PDF and page number to hand to the converter: the document as read with this page's
    /// number when nothing had to change and its bytes are held, else the adapted page alone.
    virtual std::pair<std::string, int> extractPdf(int renderWidth, int renderHeight,
                                                   int angle = 0);
    /// The converter's picture of the page, `width` x `height` when `aalevel` is not 1 (the
    /// converter is asked for `aalevel` times that and the picture reduced), one bit a pixel
    /// when `mono`. ValueError when the converter gives no picture.
    virtual image::Raster render(int width, int height, int angle = 0, int aalevel = 1,
                                 bool mono = false);
    /// Not available for these pages: the rasteriser's pages print on a device context.
    virtual void renderDC(DeviceContext& dc, int width, int height, int angle = 0, int startX = 0,
                          int startY = 0);

    /// The converter's PNG of page `pageNo` of `pdf`, or no value.
    virtual std::optional<std::string> doRender(const std::string& pdf, int pageNo) = 0;

protected:
    const BasePDFDocument& doc_;

private:
    std::shared_ptr<const std::string> src_;
    int pageNo_;
    double fullWidth_ = 0, fullHeight_ = 0;
    Viewport viewport_;
    bool customViewport_ = false;
    bool reloadRequired_ = false;
};

/// A PDF read with the PDF library, whose pages render through an outside converter.
class BasePDFDocument {
public:
    /// ValueError for bytes that are no readable PDF. A password decrypts; the bytes are then
    /// never handed on whole. `config` must outlive the document and its pages.
    BasePDFDocument(const base::Config& config, std::shared_ptr<const std::string> pdf,
                    const std::string& password = "");
    virtual ~BasePDFDocument();

    int getPageCount() const { return reader_.getNumPages(); }
    /// Page `pageNo` (from 1) of the variant's page class.
    std::unique_ptr<BasePDFPage> loadPage(int pageNo = 1) const;

    const base::Config& config() const { return config_; }
    const PdfFileReader& reader() const { return reader_; }

protected:
    virtual std::unique_ptr<BasePDFPage>
    pageObject(int pageNo, std::shared_ptr<const std::string> src) const = 0;

private:
    const base::Config& config_;
    PdfFileReader reader_;
    std::shared_ptr<const std::string> src_; // held below 1 MiB without a password
};

/// Pages rendered by the converter service at `converter.url`.
class ServicePDFPage : public BasePDFPage {
public:
    using BasePDFPage::BasePDFPage;
    /// Posts "page" and the file "pdf"; the body of a 200 answer, else no value. SystemError
    /// when no answer comes within 25 seconds.
    std::optional<std::string> doRender(const std::string& pdf, int pageNo) override;
};

class ServicePDFDocument : public BasePDFDocument {
public:
    using BasePDFDocument::BasePDFDocument;

protected:
    std::unique_ptr<BasePDFPage> pageObject(int pageNo,
                                            std::shared_ptr<const std::string> src) const override;
};

/// Pages rendered by the converter program at `converter.program`.
class ProcessPDFPage : public BasePDFPage {
public:
    using BasePDFPage::BasePDFPage;
    ~ProcessPDFPage() override;
    /// A temporary ".pdf" in the working folder for a caller to fill; it replaces the one made
    /// before and is removed with the page.
    base::TempFile& openPdfFile();
    /// Runs `program -o OUT.png IN.pdf PAGE`; no value when it fails or writes nothing.
    std::optional<std::string> doRender(const std::string& pdf, int pageNo) override;

private:
    std::unique_ptr<base::TempFile> tempPdf_;
};

class ProcessPDFDocument : public BasePDFDocument {
public:
    using BasePDFDocument::BasePDFDocument;

protected:
    std::unique_ptr<BasePDFPage> pageObject(int pageNo,
                                            std::shared_ptr<const std::string> src) const override;
};

} // namespace dravo::pdf
