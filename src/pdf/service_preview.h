#pragma once

#include "pdf/preview_pdf.h"

#include <memory>
#include <string>
#include <string_view>

namespace dravo::pdf {

class PdfFileReader;
class PdfPageCopy;

/// The root of the preview creators: it holds the request and makes previews by posting the
/// page to the converter service at `converter.url`, one request a size. Subclasses replace
/// `getPreview` and `adaptPage`. One object serves one request on one thread.
class ServicePreview {
public:
    ServicePreview(const base::Config& config, PreviewRequest request);
    virtual ~ServicePreview();
    ServicePreview(const ServicePreview&) = delete;
    ServicePreview& operator=(const ServicePreview&) = delete;

    /// See `fitScale`.
    virtual double getScale(double maxX, double maxY, double dimX, double dimY) const;
    /// Changes the copied page before `extractPdf` writes it; this one leaves it as it is.
    virtual void adaptPage(PdfPageCopy& page);
    /// A PDF of the requested page alone, after `adaptPage`, made from a fresh copy of the page
    /// each time; the document is parsed once per object. ValueError for a document that cannot
    /// be read, RangeError for a page it does not have.
    virtual std::string extractPdf();
    /// "data:image/png;base64," and the Base64 text of `png`.
    virtual std::string makeDataUrl(std::string_view png) const;

    /// No value for no size; an empty list when `converter.url` is empty. A size whose answer
    /// is not 200 gets no value; any failure ends the list there, logged as "Create preview" on
    /// the logger "previewpdf". A document over 1 MiB is cut to its page before it is sent.
    virtual std::optional<PreviewList> getPreview(bool dataUrl = true);

    const PreviewRequest& request() const { return request_; }

protected:
    const base::Config& config_;
    PreviewRequest request_;

private:
    std::unique_ptr<PdfFileReader> reader_;
};

} // namespace dravo::pdf
