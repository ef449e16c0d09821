/*
 * Presents a spooler queue as a drawing surface measured in device dots. The queue found at
 * construction supplies the resolution, sheet and margins that GetDeviceCaps converts. StartDoc
 * creates a spool document and runs the caller's body, in which StartPage opens sheets and the
 * draw calls place content on them; the finished PDF then goes to the queue or to a file. The
 * calls must nest in that order, because spool_ exists only during a job and drawing needs an open
 * sheet.
 */
#include "devices/local/printer_device_context.h"

#include "base/error.h"
#include "base/text.h"
#include "devices/local/spool_document.h"
#include "image/raster.h"

namespace dravo::devices {

namespace {

constexpr std::size_t kMaxTitleBytes = 255;

// Hundredths of a millimetre to dots: the sheet and margins as the driver names them.
int dots(int hundredthsMm, int dpi)
{
    // Widened before multiplying so that the product cannot overflow an int, then truncated: 21000
    // (210 mm) at 600 dpi is 12600000 / 2540, which gives 4960 dots.
    return static_cast<int>(static_cast<long long>(hundredthsMm) * dpi / 2540);
}

// The options that make the scheduler print the sheets as drawn: no fitting, no turning.
std::vector<std::pair<std::string, std::string>> spoolOptions()
{
    return {{"print-scaling", "none"}, {"orientation-requested", "3"}, {"nopdfAutoRotate", ""}};
}

} // namespace

std::string spoolTitle(const std::string& docName)
{
    std::string out;
    std::string_view rest = docName;
    while (!rest.empty()) {
        // A length of 0 marks a byte that starts no valid sequence. That single byte is consumed
        // and the three-byte replacement character stands in for it, so the loop always advances.
        std::size_t n = base::utf8SequenceLength(rest);
        std::string_view sequence = n ? rest.substr(0, n) : std::string_view("\xEF\xBF\xBD");
        const char32_t cp = n ? base::decodeUtf8(sequence) : U'\uFFFD';
        rest.remove_prefix(n ? n : 1);
        // Drops the control characters below 0x20, DEL, and the range 0x80 to 0x9F.
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
            continue;
        // Stops at the first character that does not fit instead of skipping it, so the title
        // stays a prefix of the cleaned name. With 254 bytes taken, a two-byte character ends the
        // title at 254.
        if (out.size() + sequence.size() > kMaxTitleBytes)
            break;
        out.append(sequence);
    }
    return out;
}

DeviceContext::DeviceContext(const std::string& printerName, Spooler& spooler)
    : spooler_(spooler), queue_(spooler.findQueue(printerName))
{
}

// Defined here because destroying spool_ needs the complete SpoolDocument, which the header only
// declares.
DeviceContext::~DeviceContext() = default;

int DeviceContext::GetDeviceCaps(int index) const
{
    if (!queue_)
        return 0;
    const int dpiX = queue_->resolutionX, dpiY = queue_->resolutionY;
    const SpoolMedia media = queue_->media.value_or(SpoolMedia{});
    switch (index) {
    case LOGPIXELSX:
        return dpiX;
    case LOGPIXELSY:
        return dpiY;
    case PHYSICALWIDTH:
        return dots(media.width, dpiX);
    case PHYSICALHEIGHT:
        return dots(media.length, dpiY);
    case PHYSICALOFFSETX:
        return dots(media.left, dpiX);
    case PHYSICALOFFSETY:
        return dots(media.top, dpiY);
    case HORZRES:
        // Each term is truncated on its own, so margins and printable width add up exactly to
        // PHYSICALWIDTH. For a width of 21000 with margins of 423 at 600 dpi this is 4960 - 99 -
        // 99 = 4762; converting the difference in one go would give 4760.
        return dots(media.width, dpiX) - dots(media.left, dpiX) - dots(media.right, dpiX);
    case VERTRES:
        return dots(media.length, dpiY) - dots(media.top, dpiY) - dots(media.bottom, dpiY);
    case PLANES:
        return 1;
    default:
        return 0;
    }
}

std::pair<int, int> DeviceContext::getResolution() const
{
    return {GetDeviceCaps(LOGPIXELSX), GetDeviceCaps(LOGPIXELSY)};
}

std::pair<int, int> DeviceContext::getPrintableArea() const
{
    return {GetDeviceCaps(HORZRES), GetDeviceCaps(VERTRES)};
}

std::pair<int, int> DeviceContext::getPageSize() const
{
    return {GetDeviceCaps(PHYSICALWIDTH), GetDeviceCaps(PHYSICALHEIGHT)};
}

std::pair<int, int> DeviceContext::getPageOffsets() const
{
    return {GetDeviceCaps(PHYSICALOFFSETX), GetDeviceCaps(PHYSICALOFFSETY)};
}

int DeviceContext::getPlanes() const
{
    return GetDeviceCaps(PLANES);
}

int DeviceContext::StartDoc(const DocInfo& info, const std::function<void()>& body)
{
    if (!queue_)
        throw base::ValueError("there is no printer to print on");
    // spool_ is set only while a job runs, so this catches a body that calls StartDoc again.
    if (spool_)
        throw base::Error("a print job is started inside another");
    spool_ = std::make_unique<SpoolDocument>(queue_->resolutionX, queue_->resolutionY);
    // Ends the job on each way out, also when body or the spooler throws; otherwise the next
    // StartDoc would be refused as nested.
    struct Reset {
        std::unique_ptr<SpoolDocument>& spool;
        ~Reset() { spool.reset(); }
    } reset{spool_};
    body();
    if (spool_->sheetCount() == 0)
        return 0;
    SpoolJob job{queue_->name, spoolTitle(info.docName),
                 std::make_shared<const std::string>(spool_->write()), spoolOptions()};
    if (info.fileName.empty())
        return spooler_.submit(job);
    spooler_.printToFile(job, info.fileName);
    return 0;
}

void DeviceContext::StartPage(const std::function<void()>& body)
{
    if (!spool_)
        throw base::Error("a printer page is started outside a print job");
    // Without media both sizes are 0, which leaves the sheet's size to be worked out from its
    // content in endSheet.
    spool_->startSheet(GetDeviceCaps(PHYSICALWIDTH), GetDeviceCaps(PHYSICALHEIGHT));
    // Drops the half-drawn sheet when body throws. If it stayed open, neither another sheet could
    // be started nor the document written.
    struct Abandon {
        SpoolDocument& spool;
        bool done = false;
        ~Abandon()
        {
            if (!done)
                spool.abandonSheet();
        }
    } abandon{*spool_};
    body();
    abandon.done = true;
    spool_->endSheet();
}

void DeviceContext::close()
{
    queue_.reset();
}

void DeviceContext::requirePage(const char* what) const
{
    if (!spool_ || !spool_->inSheet())
        throw base::Error(std::string(what) + " is drawn outside a printer page");
}

void DeviceContext::drawImage(int x, int y, const image::Raster& picture)
{
    requirePage("a picture");
    const auto [offsetX, offsetY] = getPageOffsets();
    // Moves the origin from the printable area's corner to the sheet's: with an offset of 99 dots,
    // x = -99 lands on the sheet's edge. The picture takes one dot per pixel.
    spool_->placePicture(picture, {x + offsetX, y + offsetY, picture.width(), picture.height()});
}

bool DeviceContext::drawPage(const pdf::PageSource& page, int x, int y, int width, int height,
                             int angle)
{
    requirePage("a page");
    const auto [offsetX, offsetY] = getPageOffsets();
    spool_->placePage(page.pdf, page.pageNo, {x + offsetX, y + offsetY, width, height}, angle);
    return true;
}

} // namespace dravo::devices
