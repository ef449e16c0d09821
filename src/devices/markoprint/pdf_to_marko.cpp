#include "devices/markoprint/pdf_to_marko.h"

#include "base/error.h"
#include "base/format.h"
#include "pdf/pdfium_document.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace dravo::devices::markoprint {

namespace {

// "\x1b" "EW": a hex escape would swallow the E.
constexpr std::string_view kHead = "\x1b"
                                   "EW----;dravo.00I\r"
                                   "\x1b"
                                   "L110-000000000;bitmap\r"
                                   "\x1b"
                                   "P1-0-000000000:h=24\r"
                                   "\x1b"
                                   "EX----;\r";
constexpr std::string_view kTail = "\x1b"
                                   "EX----;\r\x02TZdravo.00I;11\r\x03";

constexpr int kMaxRepeat = 21;
constexpr char kHexDigits[] = "0123456789ABCDEF";

/// A page side in dots: the nearest integer (a half to the even one) plus one.
int dotsOf(double points, double resolution)
{
    const double dots = std::nearbyint(points / 72.0 * resolution);
    if (!(dots >= 0 && dots < 1e9))
        throw base::ValueError(
            base::format("A page side of {} points gives {} dots", points, dots));
    return static_cast<int>(dots) + 1;
}

int roundUpTo8(int v)
{
    return (v + 7) / 8 * 8;
}

pdf::PDFiumPage firstPage(const pdf::PDFiumDocument& doc)
{
    if (!doc.opened())
        throw base::ValueError("The label is no PDF that can be opened");
    if (doc.getPageCount() < 1)
        throw base::ValueError("The label PDF has no page");
    return doc.loadPage(1);
}

std::string hexOf(const std::string& bytes)
{
    std::string hex(bytes.size() * 2, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        hex[2 * i] = kHexDigits[b >> 4];
        hex[2 * i + 1] = kHexDigits[b & 0xF];
    }
    return hex;
}

} // namespace

void codeRow(std::string_view digits, std::string& out)
{
    const std::size_t end = digits.find_last_not_of('0');
    if (end == std::string_view::npos)
        return;
    digits = digits.substr(0, end + 1);
    for (std::size_t i = 0; i < digits.size();) {
        const char c = digits[i];
        std::size_t run = 1;
        while (i + run < digits.size() && digits[i + run] == c)
            ++run;
        i += run;
        out += c;
        for (std::size_t rest = run - 1; rest > 0;) {
            if (rest == 1) {
                out += c;
                break;
            }
            const std::size_t k = std::min<std::size_t>(rest, kMaxRepeat);
            out += static_cast<char>(69 + k);
            rest -= k;
        }
    }
}

std::string pdfToMarko(const std::string& pdf, double resolution)
{
    const pdf::PDFiumDocument doc(std::make_shared<const std::string>(pdf));
    const pdf::PDFiumPage page = firstPage(doc);
    const int w = dotsOf(page.getPageWidth(), resolution);
    const int h = dotsOf(page.getPageHeight(), resolution);
    const bool landscape = w > h;
    const int n = roundUpTo8(std::min(w, h));
    const int m = roundUpTo8(std::max(w, h));
    const int b = n / 8;

    // Inverted before dithering, so that a set bit is ink.
    const image::Raster bitmap = page.render(n, m, {landscape ? -90 : -180, 1, true, true});
    const std::string hex = hexOf(bitmap.bytes());

    std::string rows;
    rows.reserve(hex.size() + static_cast<std::size_t>(m));
    const std::size_t digitsPerRow = 2 * static_cast<std::size_t>(b);
    for (int row = m - 1; row >= 0; --row) {
        codeRow(std::string_view(hex).substr(digitsPerRow * row, digitsPerRow), rows);
        rows += ',';
    }

    std::string body = base::format(";bitmap;{};{};{};", m, n, b);
    body += rows;
    body += '\r';
    std::string job(kHead);
    job += "\x1b"
           "EG-1--;";
    job += base::format("{:06}", body.size() + 14);
    job += body;
    job += kTail;
    return job;
}

} // namespace dravo::devices::markoprint
