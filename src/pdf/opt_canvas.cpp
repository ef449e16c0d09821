/*
 * Turns drawing calls into PDF content operators, gathered in one string for the open page and
 * handed to the document when that page ends. Beside the string it tracks the graphics state that
 * those operators have set, so that a setter writes nothing when its value is already in force.
 * Saved states may outlive their page: restoring one later rebuilds it on the current page from
 * the tracked values and the recorded clips. Taking out the finished PDF gives up the document,
 * and calls that need it throw from then on.
 */
#include "pdf/opt_canvas.h"

#include "base/error.h"
#include "base/text.h"
#include "pdf/dots.h"
#include "pdf/number.h"

#include <algorithm>
#include <cmath>

namespace dravo::pdf {

namespace {

void appendColour(std::string& out, const Rgb& c)
{
    appendOperand(out, c.r);
    appendOperand(out, c.g);
    appendOperand(out, c.b);
}

} // namespace

OptCanvas::OptCanvas(CanvasOptions options)
    : options_(options), doc_(std::make_unique<Document>(options.pageCompression)),
      pageSize_(options.pageSize)
{
    content_.reserve(1 << 16);
    page_ = doc_->beginPage();
    reset();
}

OptCanvas::~OptCanvas() = default;

// Many methods call this for its check alone, before they write, so that a canvas whose document
// is gone throws with its content unchanged.
Document& OptCanvas::document()
{
    if (!doc_)
        throw base::ValueError("the document of this canvas has been taken out");
    return *doc_;
}

// Numbers go straight into content_ and do not set used_, so every run of operands must end in an
// operator written through here; getpdfdata relies on the flag to tell a blank page.
void OptCanvas::op(std::string_view text)
{
    content_ += text;
    used_ = true;
}

// Writes nothing: it makes the tracked state match the defaults with which a PDF page begins, so
// it is right only at the start of a page.
void OptCanvas::reset()
{
    passthru = false;
    st_ = State();
    writtenFont_ = WrittenFont();
}

void OptCanvas::saveState()
{
    document();
    op("q\n");
    // The page is kept so that restoreState can tell whether the matching Q can still be written.
    // The written font goes along because q and Q also save and restore the font set by Tf.
    stack_.push_back({st_, writtenFont_, passthru, page_});
}

void OptCanvas::restoreState()
{
    if (stack_.empty())
        throw base::RangeError("restoreState without a saved state");
    Saved saved = std::move(stack_.back());
    stack_.pop_back();
    if (saved.page == page_) {
        op("Q\n");
        // Q has already brought the old values back in the PDF, so only the tracked copies need to
        // follow.
        st_ = std::move(saved.state);
        writtenFont_ = saved.font;
        return;
    }
    // Saved on a page that has ended, where its restore was written.
    const bool used = used_;
    // Operators that merely rebuild a state do not count as drawing. With used_ put back, a last
    // page that holds nothing else can still be dropped as blank.
    restoreFromEarlierPage(saved.state);
    used_ = used;
}

void OptCanvas::restoreFromEarlierPage(const State& target)
{
    // Reach the saved state from what this page holds. No state saved on this page is open:
    // each was saved after the target and has been restored. A clip only narrows, so when the
    // page holds one that the target lacks, the page goes back to its default state: a save
    // at its start and a restore here, balanced around all it holds so far.
    const bool extraClip = st_.clips.size() > target.clips.size() ||
                           !std::equal(st_.clips.begin(), st_.clips.end(), target.clips.begin());
    // Clips must be a prefix of the target's. With A on the page, a target of A, B needs only B
    // added, but a target without clips, or one starting with another clip, needs the page set
    // back. The size test comes first because std::equal reads as many target clips as the page
    // has.
    if (extraClip) {
        content_.insert(0, "q\n");
        content_ += "Q\n";
        st_ = State();
        writtenFont_ = WrittenFont();
    }
    catchUp(target);
}

// Expects the page's clips to be a prefix of the target's, which restoreFromEarlierPage arranges.
// Clips go first because each one moves the matrix to its own; the target's matrix is set after
// them, and the setters then write just what differs.
void OptCanvas::catchUp(const State& target)
{
    for (std::size_t i = st_.clips.size(); i < target.clips.size(); ++i)
        applyClip(target.clips[i]);
    // A cm operator adds to the matrix in force, so it must carry the difference: from a shift of
    // 10 to a shift of 25 it is a shift of 15.
    if (!(target.ctm == st_.ctm))
        transform(st_.ctm.inverse().concat(target.ctm));
    // Takes the exact target in place of the product, whose rounding could make later comparisons
    // of matrices fail.
    st_.ctm = target.ctm;
    setLineWidth(target.lineWidth);
    setLineCap(target.cap);
    setLineJoin(target.join);
    setDash(target.dash, target.dashPhase);
    setFillColorRGB(target.fill.r, target.fill.g, target.fill.b);
    setStrokeColorRGB(target.stroke.r, target.stroke.g, target.stroke.b);
    if (!(target.ext == st_.ext)) {
        st_.ext = target.ext;
        writeExtGState();
    }
    // The font is only noted here; beginText writes it when text is next drawn.
    st_.fontName = target.fontName;
    st_.fontSize = target.fontSize;
    st_.leading = target.leading;
}

// The path's numbers are in the coordinates of the moment it was clipped, so that matrix must be
// in force before they are repeated. The path is ended with n, which sets the clip without
// painting the shape again.
void OptCanvas::applyClip(const Clip& clip)
{
    if (!(clip.ctm == st_.ctm))
        transform(st_.ctm.inverse().concat(clip.ctm));
    st_.ctm = clip.ctm;
    op(clip.path);
    op(clip.evenOdd ? "W* n\n" : "W n\n");
    st_.clips.push_back(clip);
}

void OptCanvas::transform(double a, double b, double c, double d, double e, double f)
{
    document();
    emit([&] {
        for (double v : {a, b, c, d, e, f})
            appendOperand(content_, v);
        op("cm\n");
    });
    st_.ctm = st_.ctm.concat(Transform{a, b, c, d, e, f});
}

void OptCanvas::translate(double dx, double dy)
{
    // The negated comparison refuses NaN as well as zero and negative sizes.
    if (!(pixelSize > 0))
        throw base::ValueError("the pixel size of the canvas must be positive");
    dx = floorToDots(dx, pixelSize);
    dy = floorToDots(dy, pixelSize);
    // A move that floorToDots brings to zero both ways leaves no operator.
    if (dx == 0 && dy == 0)
        return;
    transform(1, 0, 0, 1, dx, dy);
}

void OptCanvas::rotate(double degrees)
{
    const Transform r = Transform::rotation(degrees);
    if (!r.isIdentity())
        transform(r);
}

void OptCanvas::scale(double sx, double sy)
{
    transform(sx, 0, 0, sy, 0, 0);
}

void OptCanvas::setLineWidth(double width)
{
    // NaN equals nothing, so it passes this test and is refused by appendNumber. The tracked width
    // changes only after the operator is written.
    if (width == st_.lineWidth)
        return;
    document();
    emit([&] {
        appendOperand(content_, width);
        op("w\n");
    });
    st_.lineWidth = width;
}

// 0 is a butt cap, 1 a round one and 2 a projecting square.
void OptCanvas::setLineCap(int cap)
{
    if (cap == st_.cap)
        return;
    if (cap < 0 || cap > 2)
        throw base::ValueError("a line cap is 0, 1 or 2");
    document();
    op(std::to_string(cap) + " J\n");
    st_.cap = cap;
}

// 0 is a mitre join, 1 a round one and 2 a bevel.
void OptCanvas::setLineJoin(int join)
{
    if (join == st_.join)
        return;
    if (join < 0 || join > 2)
        throw base::ValueError("a line join is 0, 1 or 2");
    document();
    op(std::to_string(join) + " j\n");
    st_.join = join;
}

void OptCanvas::setDash(std::vector<double> array, double phase)
{
    if (array == st_.dash && phase == st_.dashPhase)
        return;
    // The negated comparison catches NaN, and isfinite catches infinity. An empty array passes and
    // means a solid line.
    for (double v : array)
        if (!(v >= 0) || !std::isfinite(v))
            throw base::ValueError("dash lengths must be finite and not negative");
    document();
    st_.dash = std::move(array);
    st_.dashPhase = phase;
    writeDash();
}

// Lengths 3 and 2 with phase 0 give "[3 2 ] 0 d".
void OptCanvas::writeDash()
{
    emit([&] {
        op("[");
        for (double v : st_.dash)
            appendOperand(content_, v);
        op("] ");
        appendOperand(content_, st_.dashPhase);
        op("d\n");
    });
}

void OptCanvas::writeColour(const Rgb& c, const char* name)
{
    document();
    emit([&] {
        appendColour(content_, c);
        op(name);
    });
}

void OptCanvas::setFillColorRGB(double r, double g, double b)
{
    const Rgb c{r, g, b};
    if (c == st_.fill)
        return;
    writeColour(c, "rg\n");
    st_.fill = c;
}

void OptCanvas::setStrokeColorRGB(double r, double g, double b)
{
    const Rgb c{r, g, b};
    if (c == st_.stroke)
        return;
    writeColour(c, "RG\n");
    st_.stroke = c;
}

// PDF has no content operators of their own for alpha and overprint. The whole set is therefore
// named as one resource, and changing one value selects a resource for all of them.
void OptCanvas::writeExtGState()
{
    op("/" + document().extGStateResource(st_.ext) + " gs\n");
}

void OptCanvas::setFillAlpha(double alpha)
{
    if (alpha == st_.ext.fillAlpha)
        return;
    st_.ext.fillAlpha = alpha;
    writeExtGState();
}

void OptCanvas::setStrokeAlpha(double alpha)
{
    if (alpha == st_.ext.strokeAlpha)
        return;
    st_.ext.strokeAlpha = alpha;
    writeExtGState();
}

void OptCanvas::setFillOverprint(bool on)
{
    if (on == st_.ext.fillOverprint)
        return;
    st_.ext.fillOverprint = on;
    writeExtGState();
}

void OptCanvas::setStrokeOverprint(bool on)
{
    if (on == st_.ext.strokeOverprint)
        return;
    st_.ext.strokeOverprint = on;
    writeExtGState();
}

void OptCanvas::setOverprintMask(int mode)
{
    if (mode == st_.ext.overprintMask)
        return;
    st_.ext.overprintMask = mode;
    writeExtGState();
}

// Writes nothing to the page. A leading of 0 counts as not given, so size 10 then gets a leading
// of 12.
void OptCanvas::setFont(std::string_view fontName, double size, std::optional<double> leading)
{
    st_.fontName = std::string(fontName);
    st_.fontSize = size;
    st_.leading = leading && *leading != 0 ? *leading : size * 1.2;
}

// Without a leading, the earlier one is not kept but worked out again from the new size.
void OptCanvas::setFontSize(double size, std::optional<double> leading)
{
    setFont(std::string(st_.fontName), size, leading);
}

// A kept font wins over a registered one of the same name, and a later one replaces an earlier
// one. The name is copied before the pointer is moved.
void OptCanvas::keepFont(std::shared_ptr<const font::Font> font)
{
    std::string name = font->name();
    keptFonts_.insert_or_assign(std::move(name), std::move(font));
}

std::shared_ptr<const font::Font> OptCanvas::findFont(std::string_view name) const
{
    if (auto it = keptFonts_.find(name); it != keptFonts_.end())
        return it->second;
    return font::findFont(name);
}

// An unknown name is no error. Callers use the result without testing it, so Helvetica must be
// available.
std::shared_ptr<const font::Font> OptCanvas::fontOrHelvetica(std::string_view name) const
{
    if (auto f = findFont(name))
        return f;
    return font::findFont("Helvetica");
}

// Font metrics are in thousandths of the size: an ascent of 718 at size 10 is 7.18 points.
std::pair<double, double> OptCanvas::ascentDescent(std::string_view fontName, double size) const
{
    const auto f = fontOrHelvetica(fontName);
    return {f->ascent() * size / 1000.0, f->descent() * size / 1000.0};
}

std::shared_ptr<const font::Font> OptCanvas::currentFont() const
{
    return fontOrHelvetica(st_.fontName);
}

double OptCanvas::stringWidth(std::string_view text, std::optional<std::string_view> fontName,
                              std::optional<double> fontSize) const
{
    const auto f = fontName ? fontOrHelvetica(*fontName) : currentFont();
    return f->stringWidth(text, fontSize ? *fontSize : st_.fontSize);
}

// Compares with the font last written to the stream, not the one last asked for, so several
// strings in one font share a single Tf. That works because Tf stays in force after ET.
void OptCanvas::beginText()
{
    const auto f = currentFont();
    Document& doc = document();
    if (writtenFont_.font == f.get() && writtenFont_.size == st_.fontSize)
        return;
    const std::string resource = doc.fontResource(f);
    std::string text = "/" + resource + " ";
    appendOperand(text, st_.fontSize);
    text += "Tf\n";
    op(text);
    writtenFont_ = {f.get(), st_.fontSize};
}

void OptCanvas::drawString(double x, double y, std::string_view text)
{
    // Tested before beginText, so that a bad position does not leave even a font change behind.
    if (!std::isfinite(x) || !std::isfinite(y))
        throw base::ValueError("a PDF number must be finite");
    beginText();
    const auto f = currentFont();
    emit([&] {
        // BT starts from a fresh text matrix, so Td takes x and y as they are, not relative to the
        // previous string.
        op("BT\n");
        appendOperand(content_, x);
        appendOperand(content_, y);
        op("Td\n");
        document().showText(*f, text, content_);
        op("\nET\n");
    });
}

// Text 40 wide centred on 100 starts at 80; drawRightString would start it at 60.
void OptCanvas::drawCentredString(double x, double y, std::string_view text)
{
    drawString(x - stringWidth(text) / 2.0, y, text);
}

void OptCanvas::drawRightString(double x, double y, std::string_view text)
{
    drawString(x - stringWidth(text), y, text);
}

void OptCanvas::line(double x1, double y1, double x2, double y2)
{
    document();
    emit([&] {
        appendOperand(content_, x1);
        appendOperand(content_, y1);
        op("m\n");
        appendOperand(content_, x2);
        appendOperand(content_, y2);
        op("l\nS\n");
    });
}

void OptCanvas::rect(double x, double y, double width, double height, bool stroke, bool fill)
{
    document();
    emit([&] {
        for (double v : {x, y, width, height})
            appendOperand(content_, v);
        // With neither fill nor stroke the path still has to be ended, which n does without
        // painting.
        op(fill && stroke ? "re\nB\n" : fill ? "re\nf\n" : stroke ? "re\nS\n" : "re\nn\n");
    });
}

void OptCanvas::drawPath(const Path& path, bool stroke, bool fill, FillRule rule)
{
    document();
    op(path.operators());
    const bool odd = rule == FillRule::EvenOdd;
    op(fill && stroke ? (odd ? "B*\n" : "B\n")
       : fill         ? (odd ? "f*\n" : "f\n")
       : stroke       ? "S\n"
                      : "n\n");
}

void OptCanvas::clipPath(const Path& path, bool stroke, bool fill, FillRule rule)
{
    document();
    op(path.operators());
    const bool odd = rule == FillRule::EvenOdd;
    // W takes effect only after the painting operator that follows, so this path's own fill and
    // stroke are not cut by the new clip.
    op(odd ? "W* " : "W ");
    op(fill && stroke ? (odd ? "B*\n" : "B\n")
       : fill         ? (odd ? "f*\n" : "f\n")
       : stroke       ? "S\n"
                      : "n\n");
    // Recorded with the matrix in force, so that applyClip can repeat it on a later page.
    st_.clips.push_back({path.operators(), odd, st_.ctm});
}

void OptCanvas::drawImage(const Image& image, double x, double y, const ImageOptions& options)
{
    double w = options.width.value_or(image.width());
    double h = options.height.value_or(image.height());
    if (options.preserveAspectRatio) {
        // The smaller factor fits both ways: a 200 by 100 image in a 100 by 100 box gets 0.5,
        // becomes 100 by 50 and moves up by 25 to sit in the middle.
        const double k = std::min(w / image.width(), h / image.height());
        const double fw = image.width() * k, fh = image.height() * k;
        x += (w - fw) / 2.0;
        y += (h - fh) / 2.0;
        w = fw;
        h = fh;
    }
    const std::string resource = document().imageResource(image, options.mask);
    const Image::Data& d = image.data();
    emit([&] {
        // The matrix and colour stay between q and Q and are written directly, not through the
        // setters, so the tracked state remains true.
        op("q\n");
        if (d.stencil && options.mask) {
            // A stencil paints in its own colour; the restore below brings the canvas's back.
            for (std::uint8_t c : d.colour)
                appendOperand(content_, c / 255.0);
            op("rg\n");
        }
        // PDF draws an image in the unit square; this matrix stretches it to w by h with its
        // lower-left corner at x, y.
        for (double v : {w, 0.0, 0.0, h, x, y})
            appendOperand(content_, v);
        op("cm\n/");
        op(resource);
        op(" Do\nQ\n");
    });
}

void OptCanvas::drawDrawing(const Drawing& drawing, double x, double y)
{
    const Drawing::Data& d = drawing.data();
    const std::string resource = document().drawingResource(drawing);
    emit([&] {
        op("q\n1 0 0 1 ");
        // Puts the media box's corner, not the drawing's origin, at x, y: a box that starts at 20,
        // 30 and is drawn at 100, 100 is moved by 80, 70.
        for (double v : {x - d.x, y - d.y})
            appendOperand(content_, v);
        op("cm\n/");
        op(resource);
        op(" Do\nQ\n");
    });
}

// Each page must balance its own q and Q. The entries stay on the stack, so restoreState can
// rebuild them later; those of earlier pages are passed over because their Q is already written.
void OptCanvas::endOpenPage()
{
    // States saved on this page end with it.
    for (const Saved& s : stack_)
        if (s.page == page_)
            op("Q\n");
    document().endPage(content_, pageSize_.first, pageSize_.second);
    content_.clear();
    used_ = false;
}

void OptCanvas::showPage()
{
    endOpenPage();
    page_ = doc_->beginPage();
    reset();
}

void OptCanvas::setPageSize(double width, double height)
{
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height))
        throw base::ValueError("a page needs a positive size");
    // Read when a page ends, so it applies to the open page too, even after drawing on it.
    pageSize_ = {width, height};
}

void OptCanvas::setTitle(std::string title)
{
    document().setTitle(std::move(title));
}

void OptCanvas::setKeywords(std::string keywords)
{
    document().setKeywords(std::move(keywords));
}

void OptCanvas::bookmarkPage(std::string key)
{
    document().bookmarkPage(std::move(key));
}

void OptCanvas::addOutlineEntry(std::string title, std::string key, int level, bool closed)
{
    document().addOutlineEntry(std::move(title), std::move(key), level, closed);
}

void OptCanvas::addAttachment(std::string name, std::string data)
{
    document().addAttachment(std::move(name), std::move(data));
}

std::string OptCanvas::getpdfdata()
{
    Document& doc = document();
    // The count keeps a canvas on which nothing was drawn from losing its only page.
    const bool blank = !used_ && doc.pageCount() > 1;
    if (!blank)
        endOpenPage();
    else
        doc.dropOpenPage();
    // The count must be taken now, because the document is given up below.
    finishedPages_ = doc.pageCount();
    std::string pdf = doc.finish();
    doc_.reset();
    return pdf;
}

} // namespace dravo::pdf
