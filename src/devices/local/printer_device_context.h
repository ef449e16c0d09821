#pragma once

#include "devices/local/spooler.h"
#include "pdf/device_context.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace dravo::devices {

class SpoolDocument;

/// The measurements `DeviceContext::GetDeviceCaps` answers, numbered as printing interfaces
/// have long numbered them.
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int PLANES = 14;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr int PHYSICALWIDTH = 110;
inline constexpr int PHYSICALHEIGHT = 111;
inline constexpr int PHYSICALOFFSETX = 112;
inline constexpr int PHYSICALOFFSETY = 113;

/// What a print job is started with.
struct DocInfo {
    /// The job's name in the queue; cut to what the scheduler takes (see `spoolTitle`).
    std::string docName;
    /// When not empty, the file that receives the driver's output instead of the printer.
    std::string fileName;
    /// The kind of data drawn. Always printer pages here: the spooler is handed a PDF of the
    /// finished sheets, never raw data, whatever this says.
    std::string datatype = "raw";
};

/// A queue of the machine's spooler, opened by name, as the surface that one print job is
/// drawn on. It measures the queue's default sheet in device dots, and brackets a job and its
/// pages: `StartDoc` runs its body, and submits the job only when the body ends normally with
/// at least one page; `StartPage` likewise finishes its page only on a normal end. What is
/// drawn through `hDC` inside a page lands on a sheet of the spool document, pages of PDFs as
/// vector content.
///
/// A name that names no queue still gives a device context, one without a handle: its
/// measurements are 0 and starting a job on it throws ValueError. Used by one thread.
class DeviceContext : public pdf::DeviceContext {
public:
    /// `spooler` must outlive the device context.
    explicit DeviceContext(const std::string& printerName, Spooler& spooler = cupsSpooler());
    ~DeviceContext() override;
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    /// The surface to draw into: this device context while it is open, null after `close` or
    /// when the queue was not found.
    pdf::DeviceContext* hDC() { return queue_ ? this : nullptr; }

    /// One of the capability indices above; 0 for another index and on a closed device
    /// context. A queue that names no media answers 0 for the sheet and its margins: each page
    /// then gets a sheet of its own size.
    int GetDeviceCaps(int index) const;
    /// (LOGPIXELSX, LOGPIXELSY)
    std::pair<int, int> getResolution() const;
    /// (HORZRES, VERTRES)
    std::pair<int, int> getPrintableArea() const;
    /// (PHYSICALWIDTH, PHYSICALHEIGHT)
    std::pair<int, int> getPageSize() const;
    /// (PHYSICALOFFSETX, PHYSICALOFFSETY)
    std::pair<int, int> getPageOffsets() const;
    int getPlanes() const;

    /// The job scope: runs `body`, then hands the spool document to the spooler (or, with a
    /// file name, the driver's output to that file). An error from `body` goes on unchanged
    /// and nothing is submitted; so is a job without a page. Throws when the queue is unknown
    /// or the spooler refuses the job; then no job is left behind in the queue. Gives the
    /// spooler's id of the job it submitted, or 0 when it submitted none.
    int StartDoc(const DocInfo& info, const std::function<void()>& body);
    /// The printer page scope, inside `StartDoc`: one sheet of the queue's default size. The
    /// sheet is finished only when `body` ends normally.
    void StartPage(const std::function<void()>& body);

    /// Releases the queue; a second call does nothing.
    void close();

    // pdf::DeviceContext, inside a page: `x`, `y` are dots from the printable area's corner.
    void drawImage(int x, int y, const image::Raster& picture) override;
    bool drawPage(const pdf::PageSource& page, int x, int y, int width, int height,
                  int angle) override;

private:
    void requirePage(const char* what) const;

    Spooler& spooler_;
    std::optional<SpoolQueue> queue_;
    std::unique_ptr<SpoolDocument> spool_;
};

/// A job title the scheduler takes: control characters dropped, bytes that are no UTF-8
/// replaced, and cut to at most 255 bytes without splitting a character.
std::string spoolTitle(const std::string& docName);

} // namespace dravo::devices
