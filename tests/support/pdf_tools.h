#pragma once

#include "image/raster.h"
#include "support/decoders.h"
#include "support/temp_dir.h"

#include <string>
#include <vector>

namespace dravo::testing {

/// One word as `pdftotext -bbox` finds it: its text and box in points, y measured downward
/// from the top of the page.
struct WordBox {
    std::string text;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

/// A PDF written to a temporary folder and examined by the independent tools of Debian's qpdf
/// and poppler-utils. Making one checks it with `qpdf --check`: a test fails on a file that
/// does not pass.
class PdfFile {
public:
    explicit PdfFile(const std::string& bytes);

    const std::string& path() const { return path_; }
    /// `qpdf --check`: status 0 for a sound file, with its report.
    Decoded check() const;
    /// `pdftotext` of the whole document (or of one page) in reading order.
    std::string text(int page = 0) const;
    /// The words of page `page` (from 1) with their boxes, in reading order.
    std::vector<WordBox> words(int page = 1) const;
    /// The `pdffonts` table.
    std::string fonts() const;
    int pageCount() const;
    /// Each page's content stream, uncompressed, as qpdf reads it.
    std::vector<std::string> pageContents() const;
    /// Renders page `page` (from 1) to a PNG at `dpi` and returns its path.
    std::string render(int page, int dpi = 72, bool mono = false) const;

private:
    TempDir dir_;
    std::string path_;
};

/// How often `word` stands in `text`, counting from the end of each find.
int count(const std::string& text, const std::string& word);

/// One pixel of an 8-bit RGB PNG (as pdftoppm writes them): red, green, blue.
struct Pixel {
    int r = 0, g = 0, b = 0;
};
Pixel pixelAt(const std::string& pngPath, int x, int y);

/// A rendered PNG read once, for tests that look at many of its pixels.
class Picture {
public:
    explicit Picture(const std::string& pngPath);
    int width() const { return raster_.width(); }
    int height() const { return raster_.height(); }
    Pixel at(int x, int y) const;
    /// Darker than mid-grey in red (black and blue symbols are).
    bool dark(int x, int y) const { return at(x, y).r < 128; }

private:
    image::Raster raster_;
};

} // namespace dravo::testing
