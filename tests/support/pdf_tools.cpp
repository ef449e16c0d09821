/*
 * Runs the command-line tools of qpdf and poppler on one PDF in a temporary folder and turns their
 * output into strings, word boxes, page streams and PNG paths that tests can compare. The
 * constructor writes the bytes and checks them once; each later query starts a fresh process on
 * the same path and keeps no result. The unpacked copy and the rendered pages go to that folder
 * too, so a returned PNG path is good only while its PdfFile lives.
 */
#include "support/pdf_tools.h"

#include "base/config.h"
#include "base/text.h"
#include "image/png_reader.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace dravo::testing {

// `path_` is formed from `dir_`, which works because the class declares the folder first.
PdfFile::PdfFile(const std::string& bytes) : path_(dir_ / "out.pdf")
{
    dir_.write("out.pdf", bytes);
    // Every PDF a test makes must be sound, whatever else the test looks at.
    const Decoded d = check();
    // ADD_FAILURE records the failure without throwing, so construction finishes and the test
    // still runs its own checks.
    if (d.status != 0)
        ADD_FAILURE() << "qpdf --check fails on a PDF made by the test:\n" << d.output;
}

Decoded PdfFile::check() const
{
    return runProgram({"qpdf", "--check", path_});
}

std::string PdfFile::text(int page) const
{
    std::vector<std::string> argv{"pdftotext", "-enc", "UTF-8"};
    // Zero, the default, leaves the range out and so takes the whole document; first and last page
    // alike pick a single one.
    if (page > 0)
        argv.insert(argv.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
    argv.insert(argv.end(), {path_, "-"});
    return runProgram(argv).output;
}

std::vector<WordBox> PdfFile::words(int page) const
{
    const std::string html =
        runProgram({"pdftotext", "-bbox", "-enc", "UTF-8", "-f", std::to_string(page), "-l",
                    std::to_string(page), path_, "-"})
            .output;
    const auto attribute = [](std::string_view tag, std::string_view name) {
        const std::size_t at = tag.find(std::string(name) + "=\"");
        if (at == std::string_view::npos)
            throw std::runtime_error("pdftotext gave a word without " + std::string(name));
        // The 2 skips the equals sign and the opening quote; stod then stops by itself at the
        // closing quote.
        return std::stod(std::string(tag.substr(at + name.size() + 2)));
    };
    std::vector<WordBox> out;
    for (std::size_t pos = 0; (pos = html.find("<word ", pos)) != std::string::npos;) {
        const std::size_t close = html.find('>', pos);
        const std::size_t end = html.find("</word>", close);
        const std::string_view tag(html.data() + pos, close - pos);
        std::string text = html.substr(close + 1, end - close - 1);
        // `&amp;` must be replaced last: a word coded `&amp;lt;` then becomes the text `&lt;`,
        // while replacing it first would go on to make `<`.
        for (const auto& [entity, c] : {std::pair{"&lt;", "<"},
                                        {"&gt;", ">"},
                                        {"&quot;", "\""},
                                        {"&apos;", "'"},
                                        {"&amp;", "&"}})
            text = base::replaceAll(text, entity, c);
        WordBox w{std::move(text), attribute(tag, "xMin"), attribute(tag, "yMin"),
                  attribute(tag, "xMax"), attribute(tag, "yMax")};
        out.push_back(std::move(w));
        pos = end;
    }
    return out;
}

std::string PdfFile::fonts() const
{
    return runProgram({"pdffonts", path_}).output;
}

int PdfFile::pageCount() const
{
    return std::stoi(runProgram({"qpdf", "--show-npages", path_}).output);
}

std::vector<std::string> PdfFile::pageContents() const
{
    const std::string qdf = dir_ / "qdf.pdf";
    // QDF form puts a `%% Contents for page` comment before each page's content and leaves the
    // stream uncompressed; the search below relies on both.
    runProgram({"qpdf", "--qdf", "--object-streams=disable", path_, qdf});
    const std::string text = base::readFile(qdf);
    std::vector<std::string> pages;
    for (std::size_t pos = 0;
         (pos = text.find("%% Contents for page ", pos)) != std::string::npos;) {
        // 7 is the length of "stream" and its newline, so the text starts at the first byte of
        // content.
        const std::size_t start = text.find("stream\n", pos) + 7;
        const std::size_t end = text.find("endstream", start);
        pages.push_back(text.substr(start, end - start));
        pos = end;
    }
    return pages;
}

std::string PdfFile::render(int page, int dpi, bool mono) const
{
    const std::string prefix = dir_ / ("page" + std::to_string(page) + "-" + std::to_string(dpi));
    // With `-singlefile` pdftoppm adds no page number to the prefix, so page 2 at 72 dpi lands in
    // page2-72.png.
    std::vector<std::string> argv{"pdftoppm",   "-png",
                                  "-r",         std::to_string(dpi),
                                  "-f",         std::to_string(page),
                                  "-l",         std::to_string(page),
                                  "-singlefile"};
    if (mono)
        argv.push_back("-mono");
    argv.insert(argv.end(), {path_, prefix});
    if (runProgram(argv).status != 0)
        throw std::runtime_error("pdftoppm failed on " + path_);
    return prefix + ".png";
}

int count(const std::string& text, const std::string& word)
{
    int n = 0;
    // Finds do not overlap: "aa" stands once in "aaa".
    for (std::size_t pos = 0; (pos = text.find(word, pos)) != std::string::npos; pos += word.size())
        ++n;
    return n;
}

Pixel pixelAt(const std::string& pngPath, int x, int y)
{
    return Picture(pngPath).at(x, y);
}

Picture::Picture(const std::string& pngPath) : raster_(image::readPng(base::readFile(pngPath))) {}

Pixel Picture::at(int x, int y) const
{
    if (x < 0 || y < 0 || x >= raster_.width() || y >= raster_.height())
        throw std::out_of_range("no pixel " + std::to_string(x) + ", " + std::to_string(y));
    const std::uint8_t* p = raster_.row(y) + static_cast<std::size_t>(x) * raster_.channels();
    // Without colour the first channel is repeated, so callers may compare any of the three
    // fields.
    if (!image::hasColour(raster_.mode()))
        return {p[0], p[0], p[0]};
    return {p[0], p[1], p[2]};
}

} // namespace dravo::testing
