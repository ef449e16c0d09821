#include "devices/local/print_producer.h"

#include "base/config.h"
#include "base/error.h"
#include "devices/local/printer_device_context.h"
#include "pdf/pdfium_document.h"

#include <algorithm>

namespace dravo::devices {

namespace {

// The sheet's measurements, read once for the whole job.
struct Sheet {
    int resolutionX = 0;
    int resolutionY = 0;
    int width = 0;
    int height = 0;
    // Where the sheet's top-left corner lies in the printable area's coordinates.
    int startX = 0;
    int startY = 0;
};

Sheet measure(const DeviceContext& dc)
{
    const auto [resolutionX, resolutionY] = dc.getResolution();
    const auto [width, height] = dc.getPageSize();
    const auto [offsetX, offsetY] = dc.getPageOffsets();
    return {resolutionX, resolutionY, width, height, -offsetX, -offsetY};
}

// The page's box on the sheet: its long side along the sheet's long side. A square page counts
// as portrait, and a square sheet (also the page-sized sheet of 0 x 0) never turns a page.
struct Box {
    int width = 0;
    int height = 0;
    int angle = 0;
};

Box boxOf(double pageWidth, double pageHeight, const Sheet& sheet)
{
    const bool landscapePage = pageWidth > pageHeight;
    const bool portraitSheet = sheet.width < sheet.height;
    const bool landscapeSheet = sheet.width > sheet.height;
    Box box;
    if ((landscapePage && portraitSheet) || (!landscapePage && landscapeSheet)) {
        box.angle = 90;
        std::swap(pageWidth, pageHeight);
    }
    // Divided first, then multiplied, and truncated: the dots land where they always have.
    box.width = static_cast<int>(pageWidth / 72.0 * sheet.resolutionX);
    box.height = static_cast<int>(pageHeight / 72.0 * sheet.resolutionY);
    return box;
}

std::shared_ptr<const std::string> documentOf(const PrintRequest& request)
{
    if (request.pdfName && !request.pdfName->empty())
        return std::make_shared<const std::string>(base::readFile(*request.pdfName));
    return request.pdf;
}

} // namespace

SpooledPrint PrintProducer::spool(const PrintRequest& request) const
{
    const std::shared_ptr<const std::string> pdfData = documentOf(request);
    DeviceContext dc(request.printer, spooler_);
    if (!dc.hDC())
        throw base::ValueError("There is no printer \"" + request.printer + "\"");
    const Sheet sheet = measure(dc);
    if (!pdfData)
        throw DocumentRefused("There is no document to print");
    const pdf::PDFiumDocument doc(pdfData);
    if (!doc.opened())
        throw DocumentRefused("The document to print is no readable PDF");
    const int count = doc.getPageCount();
    SpooledPrint printed;
    printed.spoolerJob = dc.StartDoc({request.docName, request.prnFile}, [&] {
        const int last = !request.lastPage || *request.lastPage == 0
                             ? count
                             : std::min(*request.lastPage, count);
        for (int i = std::max(request.firstPage, 1); i <= last; ++i) {
            pdf::PDFiumPage page = doc.loadPage(i);
            const Box box = boxOf(page.getPageWidth(), page.getPageHeight(), sheet);
            dc.StartPage([&] {
                page.renderDC(*dc.hDC(), box.width, box.height, box.angle, sheet.startX,
                              sheet.startY);
            });
            ++printed.pages;
        }
    });
    return printed;
}

void DoPrint(DoPrintParms& parms, Spooler& spooler)
{
    if (!parms.printer) {
        parms.printer = spooler.defaultQueue();
        if (!parms.printer)
            throw base::ValueError("No printer is named and there is no default printer");
    }
    if (!parms.docName)
        parms.docName = parms.inPdf;
    PrintProducer(spooler).printPdf(
        {*parms.printer, parms.inPdf, parms.prnFile, *parms.docName, nullptr, 1, std::nullopt});
}

} // namespace dravo::devices
