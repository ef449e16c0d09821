#pragma once

#include "font/font.h"
#include "pdf/document.h"
#include "pdf/image.h"
#include "pdf/path.h"
#include "pdf/transform.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::pdf {

/// Page sizes in points.
using PageSize = std::pair<double, double>;
inline constexpr PageSize A4{595.2755905511812, 841.8897637795277};
inline constexpr PageSize LETTER{612.0, 792.0};

/// How a canvas is made.
struct CanvasOptions {
    /// Flate-compress the content stream of each page when it ends.
    bool pageCompression = false;
    PageSize pageSize = A4;
};

/// Where and how `drawImage` places an image.
struct ImageOptions {
    /// The box to fill, in points; absent: the image's pixels as points.
    std::optional<double> width;
    std::optional<double> height;
    /// Keep the image's proportions inside the box, centred in it.
    bool preserveAspectRatio = false;
    /// Transparent pixels stay transparent ("auto"); otherwise alpha is ignored.
    bool mask = true;
};

/// A colour of three components from 0 to 1.
struct Rgb {
    double r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

/// The PDF canvas on which every label page is drawn: a document of pages, each drawn through
/// a graphics state of transform, font, colours, line settings and clip.
///
/// Every state change reaches the page at once; only the font waits until text is drawn, so
/// that fonts used for measuring alone stay out of the file. `saveState` and `restoreState`
/// are always the PDF save and restore, so a restore brings back everything: transform,
/// colours, font, line settings and clip. A page may end while states are saved: they are
/// closed on that page, and their restores on a later page bring the whole state back,
/// clip included, without writing an unmatched restore. Such a restore that must take a clip
/// away returns the page to its default state first, by a save put at the start of the page.
///
/// `passthru` is kept for callers that set it around drawing that must reach the page at
/// once; since everything does, it changes nothing, and `synchronize` has nothing to do.
///
/// Text arrives as UTF-8. A font name that is not registered draws and measures as
/// Helvetica, while `_fontname` reads back the name that was set. Numbers are written in fixed
/// notation; a non-finite one is a ValueError.
///
/// A canvas belongs to one thread. Its document is taken out once by `getpdfdata`.
class OptCanvas {
public:
    explicit OptCanvas(CanvasOptions options = {});
    virtual ~OptCanvas();
    OptCanvas(const OptCanvas&) = delete;
    OptCanvas& operator=(const OptCanvas&) = delete;

    bool passthru = false;
    /// One printer dot in points; `translate` snaps to it.
    double pixelSize = 0.12;

    // ---- state ----

    /// The default state (identity, Helvetica 12, black, line width 1, butt caps, miter
    /// joins, no dash, opaque) and `passthru` false, on the page as it stands.
    void reset();
    void saveState();
    /// Throws RangeError when nothing is saved.
    void restoreState();
    void synchronize() {}
    /// Concatenates the matrix (a b c d e f) to the current transform.
    void transform(double a, double b, double c, double d, double e, double f);
    void transform(const Transform& m) { transform(m.a, m.b, m.c, m.d, m.e, m.f); }
    /// Moves the origin by the offsets, each first floored to whole dots of `pixelSize`
    /// (`floorToDots`).
    void translate(double dx, double dy);
    /// Counter-clockwise by `degrees`.
    void rotate(double degrees);
    void scale(double sx, double sy);
    const Transform& currentTransform() const { return st_.ctm; }

    void setLineWidth(double width);
    /// 0 butt, 1 round, 2 projecting square.
    void setLineCap(int cap);
    /// 0 miter, 1 round, 2 bevel.
    void setLineJoin(int join);
    /// Dash lengths in points (empty: solid) and the phase.
    void setDash(std::vector<double> array, double phase = 0);
    void setFillColorRGB(double r, double g, double b);
    void setStrokeColorRGB(double r, double g, double b);
    void setFillAlpha(double alpha);
    void setStrokeAlpha(double alpha);
    void setFillOverprint(bool on);
    void setStrokeOverprint(bool on);
    void setOverprintMask(int mode);
    Rgb fillColor() const { return st_.fill; }
    Rgb strokeColor() const { return st_.stroke; }
    double lineWidth() const { return st_.lineWidth; }

    /// Sets the font; `leading` absent or 0 is 1.2 × `size`.
    void setFont(std::string_view fontName, double size, std::optional<double> leading = {});
    void setFontSize(double size, std::optional<double> leading = {});
    const std::string& _fontname() const { return st_.fontName; }
    double _fontsize() const { return st_.fontSize; }
    double _leading() const { return st_.leading; }
    /// Draws `font` wherever this canvas is given its name, whatever the registry gives for that
    /// name later: a document keeps the version of a replaceable font that it started with.
    void keepFont(std::shared_ptr<const font::Font> font);
    /// The font this canvas draws for `name`: the one it keeps, else the registered one; null
    /// when there is neither.
    std::shared_ptr<const font::Font> findFont(std::string_view name) const;
    /// Whether the canvas keeps a font of that name (`keepFont`).
    bool keepsFont(std::string_view name) const { return keptFonts_.contains(name); }
    /// The ascent (positive) and descent (zero or negative) at `size` of the font this canvas
    /// draws for `fontName`, in points; those of Helvetica for a name it cannot draw.
    std::pair<double, double> ascentDescent(std::string_view fontName, double size) const;

    // ---- drawing ----

    /// Width in points of `text` in the font and size given, by default the current ones.
    double stringWidth(std::string_view text, std::optional<std::string_view> fontName = {},
                       std::optional<double> fontSize = {}) const;
    /// Writes the pending font of the next text.
    void beginText();
    /// One line of text with its baseline starting at (x, y).
    void drawString(double x, double y, std::string_view text);
    /// As `drawString`, centred on x.
    void drawCentredString(double x, double y, std::string_view text);
    /// As `drawString`, ending at x.
    void drawRightString(double x, double y, std::string_view text);
    void line(double x1, double y1, double x2, double y2);
    void rect(double x, double y, double width, double height, bool stroke = true,
              bool fill = false);
    Path beginPath() const { return Path(); }
    void drawPath(const Path& path, bool stroke = true, bool fill = false,
                  FillRule rule = FillRule::NonZero);
    /// Makes the inside of `path` the clip until the matching restore; paints it as the flags
    /// say.
    void clipPath(const Path& path, bool stroke = false, bool fill = false,
                  FillRule rule = FillRule::NonZero);
    /// Draws `image` with its lower-left corner at (x, y).
    void drawImage(const Image& image, double x, double y, const ImageOptions& options = {});
    /// Draws `drawing` at its natural size, one of its units a unit of the current space, with
    /// the lower-left corner of its box at (x, y). It stays vector graphics.
    void drawDrawing(const Drawing& drawing, double x, double y);

    // ---- document ----

    /// Ends the page and opens the next one of the same size, in the default state.
    void showPage();
    /// The size of the open page and of every later one.
    void setPageSize(double width, double height);
    void setPageSize(PageSize size) { setPageSize(size.first, size.second); }
    const PageSize& _pagesize() const { return pageSize_; }
    void setTitle(std::string title);
    /// The Keywords entry of the document information of the finished PDF.
    void setKeywords(std::string keywords);
    /// The number of the open page, from 1.
    int getPageNumber() const { return page_; }
    void bookmarkPage(std::string key);
    void addOutlineEntry(std::string title, std::string key, int level = 0, bool closed = false);
    /// Embeds a file in the document (`Document::addAttachment`).
    void addAttachment(std::string name, std::string data);
    /// Ends the document and returns the PDF. An empty page after a final `showPage` is
    /// dropped. Nothing may be drawn afterwards: the canvas throws ValueError then. A canvas
    /// that ends its job with more drawing replaces it.
    virtual std::string getpdfdata();
    /// The pages of the finished PDF, once `getpdfdata` has given it: what a reader of the
    /// file would count, without reading it.
    int finishedPageCount() const { return finishedPages_; }

private:
    /// A clip as it was set: its path in the user space of `ctm`.
    struct Clip {
        std::string path;
        bool evenOdd = false;
        Transform ctm;
        bool operator==(const Clip&) const = default;
    };
    struct State {
        Transform ctm;
        std::string fontName = "Helvetica";
        double fontSize = 12;
        double leading = 14.4;
        Rgb fill, stroke;
        ExtGState ext;
        double lineWidth = 1;
        int cap = 0, join = 0;
        std::vector<double> dash;
        double dashPhase = 0;
        /// Every clip in effect, in the order they were set: the clip is their intersection.
        std::vector<Clip> clips;
    };
    /// The font and size that the page's text state holds.
    struct WrittenFont {
        const font::Font* font = nullptr;
        double size = 0;
    };
    struct Saved {
        State state;
        WrittenFont font;
        bool passthru;
        int page;
    };

    Document& document();
    std::shared_ptr<const font::Font> currentFont() const;
    /// The font this canvas draws for `name`, Helvetica when it has none of that name.
    std::shared_ptr<const font::Font> fontOrHelvetica(std::string_view name) const;
    void writeExtGState();
    void writeDash();
    void writeColour(const Rgb& c, const char* op);
    void op(std::string_view text);
    /// Runs `write`, which appends to the page; when it throws, the page is as before.
    template <class Write>
    void emit(Write&& write)
    {
        const std::size_t mark = content_.size();
        const bool used = used_;
        try {
            write();
        } catch (...) {
            content_.resize(mark);
            used_ = used;
            throw;
        }
    }
    void endOpenPage();
    void restoreFromEarlierPage(const State& target);
    void catchUp(const State& target);
    void applyClip(const Clip& clip);

    CanvasOptions options_;
    std::unique_ptr<Document> doc_;
    int finishedPages_ = 0;
    std::string content_;
    /// Whether the open page holds anything of its own. The restores that reach a page after
    /// it was turned inside saved states do not count: a last page with nothing else is blank.
    bool used_ = false;
    State st_;
    WrittenFont writtenFont_;
    std::map<std::string, std::shared_ptr<const font::Font>, std::less<>> keptFonts_;
    std::vector<Saved> stack_;
    PageSize pageSize_;
    int page_ = 0;
};

} // namespace dravo::pdf
