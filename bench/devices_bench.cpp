// What the network printer drivers add to a label: its conversion to the printer's job, beside
// PDFium's own render of the same 100 x 50 mm label at the printer's resolution, both from the
// PDF bytes in the same run. The ZPL job (render, dithering, PNG, Base64, CRC) should cost at
// most three times the bare render. Prints its own rows for scripts/bench.
#include "base/config.h"
#include "base/format.h"
#include "devices/markoprint/pdf_to_marko.h"
#include "devices/zebra/pdf_to_zpl.h"
#include "devices/zebra/zebra_printer.h"
#include "net/event_loop.h"
#include "pdf/pdfium.h"
#include "pdf/pdfium_document.h"
#include "support/sample_pdf.h"
#include "support/scripted_peer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace dravo;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kPointsPerMm = 72 / 25.4;

// A shipping label: a frame, three lines of text, a product code and a linear barcode.
std::string label()
{
    std::string content = "0 g 2 w 4 4 275.46 133.73 re S\n"
                          "BT /F1 16 Tf 12 112 Td (ACME Components Ltd.) Tj ET\n"
                          "BT /F1 10 Tf 12 96 Td (Batch 24-1187  Qty 500  Exp 2027-06) Tj ET\n"
                          "BT /F2 22 Tf 12 70 Td (4006381333931) Tj ET\n";
    double x = 12;
    for (int i = 0; i < 95; ++i) {
        const double w = 0.75 * (1 + (i * 7 + 3) % 4);
        if (i % 2 == 0)
            content += std::to_string(x) + " 14 " + std::to_string(w) + " 48 re f\n";
        x += w;
    }
    testing::SamplePage page{100 * kPointsPerMm, 50 * kPointsPerMm, content, "",
                             "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont "
                             "/Helvetica >> /F2 << /Type /Font /Subtype /Type1 /BaseFont "
                             "/Courier-Bold >> >> >>"};
    return testing::samplePdf({page});
}

/// The median of `runs` timings of `work`, in milliseconds.
double medianMs(int runs, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

/// PDFium alone: load, render the page grey into a bitmap of the label's dots, close.
void pdfiumRender(const std::string& bytes, int width, int height)
{
    auto lib = pdf::PDFium::enter();
    void* doc = lib->FPDF_LoadMemDocument(bytes.data(), static_cast<int>(bytes.size()), nullptr);
    void* page = lib->FPDF_LoadPage(doc, 0);
    void* bitmap =
        lib->FPDFBitmap_CreateEx((width + 3) / 4 * 4, height, pdf::FPDFBitmap_Gray, nullptr, 0);
    lib->FPDFBitmap_FillRect(bitmap, 0, 0, width, height, 0xFFFFFFFFul);
    lib->FPDF_RenderPageBitmap(bitmap, page, 0, 0, width, height, 0, 0);
    lib->FPDFBitmap_Destroy(bitmap);
    lib->FPDF_ClosePage(page);
    lib->FPDF_CloseDocument(doc);
}

/// A Zebra printer on loopback that counts the bytes it receives, so that a print can be timed
/// to its last byte.
class CountingPrinter {
public:
    CountingPrinter()
        : peer_([this](int s, int) {
              char buffer[65536];
              for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) {
                  std::lock_guard lock(mutex_);
                  received_ += static_cast<std::size_t>(n);
                  grown_.notify_all();
              }
          })
    {
    }
    std::uint16_t port() const { return peer_.port(); }
    void waitFor(std::size_t total)
    {
        std::unique_lock lock(mutex_);
        grown_.wait(lock, [&] { return received_ >= total; });
    }

private:
    std::mutex mutex_;
    std::condition_variable grown_;
    std::size_t received_ = 0;
    testing::ScriptedPeer peer_;
};

/// The median time of a Zebra device's print, from `printPdf` to the job's last byte at the
/// printer, on a standing loopback connection.
double zebraPrintMs(const std::string& pdf, int runs)
{
    net::EventLoop loop;
    std::thread loopThread([&] { loop.run(); });
    CountingPrinter printer;
    base::Config config{base::Json::object()};
    const std::string entry = base::format(
        R"({{"printer": "127.0.0.1:{}", "accessTimeout": 5, "reconnectDelay": 5,
            "resolution": 203, "angle": 0, "init": ""}})",
        printer.port());
    std::promise<std::shared_ptr<devices::zebra::PrinterFactory>> made;
    loop.post([&] {
        made.set_value(devices::makeDevice<devices::zebra::PrinterFactory>(
            {loop, config, base::parseJson(entry), nullptr, "bench"}));
    });
    auto device = made.get_future().get();
    const std::size_t jobSize = devices::zebra::pdfToZpl(pdf, device->parms()).size();
    std::size_t total = 0;
    while (!device->printPdf(pdf)) // until connected
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    printer.waitFor(total += jobSize);
    const double ms = medianMs(runs, [&] {
        if (!device->printPdf(pdf))
            throw std::runtime_error("the bench printer went away");
        printer.waitFor(total += jobSize);
    });
    loop.post([&] {
        device->doStopDevice(); // closes the printer's socket at once
        loop.stop();
    });
    loopThread.join();
    return ms;
}

struct Row {
    std::string name;
    double figure;
    std::string unit;
    std::string target;
    bool pass = true;
};

void print(const std::vector<Row>& rows)
{
    std::cout << "{\"rows\": [";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        std::cout << (i ? ",\n " : "\n ")
                  << base::format(R"({{"name": "{}", "figure": {:.4g}, "unit": "{}", )", r.name,
                                  r.figure, r.unit);
        if (r.target.empty())
            std::cout << R"("target": null, "pass": null})";
        else
            std::cout << base::format(R"("target": "{}", "pass": {}}})", r.target,
                                      r.pass ? "true" : "false");
    }
    std::cout << "\n]}\n";
}

} // namespace

/// With a PDF file: prints the median of PDFium's own render of its page 1 at 203 dpi, in
/// milliseconds, for a benchmark that times the same label through the server.
int renderFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string pdf{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const pdf::PDFiumDocument doc(pdf);
    const pdf::PDFiumPage page = doc.loadPage(1);
    const int width = static_cast<int>(page.getPageWidth() / 72.0 * 203);
    const int height = static_cast<int>(page.getPageHeight() / 72.0 * 203);
    pdfiumRender(pdf, width, height);
    std::cout << medianMs(101, [&] { pdfiumRender(pdf, width, height); }) << "\n";
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--render")
        return renderFile(argv[2]);
    constexpr int kRuns = 41;
    const std::string pdf = label();
    const devices::zebra::ZplSettings zebra{203, 0, ""};
    // The label's dots at 203 and, as Markoprint turns and pads it, at 360 dpi.
    const int zplWidth = static_cast<int>(100 / 25.4 * 203),
              zplHeight = static_cast<int>(50 / 25.4 * 203);
    const int markoRow = (static_cast<int>(50 / 25.4 * 360) + 1 + 7) / 8 * 8;
    const int markoRows = (static_cast<int>(100 / 25.4 * 360) + 1 + 7) / 8 * 8;

    devices::zebra::pdfToZpl(pdf, zebra); // warm: the library loaded
    const double render203 = medianMs(kRuns, [&] { pdfiumRender(pdf, zplWidth, zplHeight); });
    const double zpl = medianMs(kRuns, [&] { devices::zebra::pdfToZpl(pdf, zebra); });
    const double printed = zebraPrintMs(pdf, kRuns);
    const double render360 = medianMs(kRuns, [&] { pdfiumRender(pdf, markoRow, markoRows); });
    const double marko = medianMs(kRuns, [&] { devices::markoprint::pdfToMarko(pdf, 360); });

    print({
        {"PDFium's render, 100 x 50 mm at 203 dpi", render203, "ms", ""},
        {"ZPL job, 100 x 50 mm at 203 dpi", zpl, "ms", ""},
        {"ZPL job : PDFium's render", zpl / render203, "x", "<= 3", zpl / render203 <= 3},
        {"Zebra print to the last byte, loopback", printed, "ms", ""},
        {"Zebra print : PDFium's render", printed / render203, "x", "<= 3",
         printed / render203 <= 3},
        {"PDFium's render, 100 x 50 mm at 360 dpi", render360, "ms", ""},
        {"Markoprint job, 100 x 50 mm at 360 dpi", marko, "ms", ""},
        {"Markoprint job : PDFium's render", marko / render360, "x", "", true},
    });
    return 0;
}
