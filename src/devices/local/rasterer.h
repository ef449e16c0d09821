#pragma once

#include "devices/local/printer_device_context.h"
#include "devices/local/spooler.h"
#include "pdf/pdfium_document.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace dravo::devices {

/// Turns single pages of one PDF into printer data: the print stream that a local printer's
/// own driver makes of the page (`getPrintStream`), or PRBUF run-length data (`getRll`). It
/// holds the document, and the printer's device context when one is named, until `close`,
/// which the destructor calls too. Used by one thread at a time.
///
/// Both operations draw the page at `resolution`: its points × resolution ÷ 72, truncated,
/// width and height exchanged for an angle across (modulo 180 it is 90). A page the document
/// lacks, and a size of no pixels or beyond the render limit, are ValueErrors before anything
/// is drawn.
class Rasterer {
public:
    /// Opens `pdf` (ValueError when it is no PDF the rasteriser can read) and, when
    /// `printerName` is not empty, that printer's device context through `spooler`, which
    /// must outlive the rasterer.
    explicit Rasterer(std::string pdf, int resolution = 300, const std::string& printerName = "",
                      Spooler& spooler = cupsSpooler());
    ~Rasterer();
    Rasterer(const Rasterer&) = delete;
    Rasterer& operator=(const Rasterer&) = delete;

    /// Prints page `page` (from 1) turned by `angle` through the printer's driver into a new
    /// file of the system's temporary folder, named "*.prn" and left there, and answers that
    /// file's bytes; nothing when it could not be read back in `attempts`, a pause of `pause`
    /// after each. Throws ValueError without a printer or after `close` (the file is made by
    /// then), and what the device context throws when the driver fails.
    std::optional<std::string>
    getPrintStream(int page = 1, int angle = 0, int attempts = 100,
                   std::chrono::milliseconds pause = std::chrono::milliseconds(100));
    /// The page as PRBUF data, drawn four times larger each way and reduced to one bit.
    /// Throws ValueError after `close`, and the coder's for a side beyond 65535 pixels.
    std::string getRll(int page = 1, int angle = 0);

    /// Releases the document and the device context; a second call does nothing.
    void close();

    int resolution() const { return resolution_; }

private:
    const pdf::PDFiumDocument& document() const;

    int resolution_;
    std::optional<pdf::PDFiumDocument> pdfDoc_;
    std::unique_ptr<DeviceContext> deviceContext_;
};

} // namespace dravo::devices
