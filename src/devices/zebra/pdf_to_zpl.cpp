#include "devices/zebra/pdf_to_zpl.h"

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"
#include "image/png_writer.h"
#include "pdf/pdfium_document.h"

#include <array>
#include <cmath>
#include <memory>
#include <utility>

namespace dravo::devices::zebra {

namespace {

constexpr std::array<std::uint16_t, 256> makeCrcTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = 0;
        unsigned c = i << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = ((crc ^ c) & 0x8000) ? ((crc << 1) & 0xFFFF) ^ 0x1021 : (crc << 1) & 0xFFFF;
            c = (c << 1) & 0xFFFF;
        }
        table[i] = static_cast<std::uint16_t>(crc);
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = makeCrcTable();
static_assert(kCrcTable[1] == 0x1021 && kCrcTable[128] == 0x9188 && kCrcTable[255] == 0x1EF0);

/// Points to dots: the quotient by 72 first, then the product, truncated toward zero.
int dotsOf(double points, double resolution)
{
    const double dots = points / 72.0 * resolution;
    if (!(dots >= 1 && dots < 1e9))
        throw base::ValueError(
            base::format("A page side of {} points gives {} dots", points, dots));
    return static_cast<int>(dots);
}

/// Page 1 opened, or ValueError: a damaged PDF would otherwise print as a blank label.
pdf::PDFiumPage firstPage(const pdf::PDFiumDocument& doc)
{
    if (!doc.opened())
        throw base::ValueError("The label is no PDF that can be opened");
    if (doc.getPageCount() < 1)
        throw base::ValueError("The label PDF has no page");
    return doc.loadPage(1);
}

} // namespace

ZplSettings ZplSettings::fromEntry(const base::Json& entry)
{
    ZplSettings settings;
    settings.resolution = entry.at("resolution").asReal();
    settings.angle = static_cast<int>(entry.at("angle").asInt());
    settings.init = entry.at("init").text();
    return settings;
}

std::uint16_t calculateCrc(std::string_view data)
{
    unsigned value = 0;
    for (const char ch : data) {
        const unsigned index = ((value >> 8) & 0xFF) ^ static_cast<unsigned char>(ch);
        value = ((value << 8) & 0xFF00) ^ kCrcTable[index];
    }
    return static_cast<std::uint16_t>(value);
}

std::string pdfToZpl(const std::string& pdf, const ZplSettings& settings)
{
    std::string png;
    int width = 0, height = 0;
    {
        const pdf::PDFiumDocument doc(std::make_shared<const std::string>(pdf));
        const pdf::PDFiumPage page = firstPage(doc);
        width = dotsOf(page.getPageWidth(), settings.resolution);
        height = dotsOf(page.getPageHeight(), settings.resolution);
        if (settings.angle % 180 != 0)
            std::swap(width, height);
        png = image::writePng(page.render(width, height, {settings.angle, 1, true, false}));
    }

    const std::string b64 = base::base64Encode(png);
    std::string job = settings.init;
    job.reserve(job.size() + b64.size() + 160);
    job += "^XA^XZ";
    job += base::format("~DYR:QLX.PNG,p,p,{},{},", png.size(), (width + 7) / 8);
    job += ":B64:";
    job += b64;
    job += base::format(":{:04X}", calculateCrc(b64));
    job += base::format("^XA^PW{}\n^LH0,0\n^LL{}\n^FO0,0^XGR:QLX.PNG,1,1^XZ", width, height);
    return job;
}

} // namespace dravo::devices::zebra
