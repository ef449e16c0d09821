/*
 * Places labels cell by cell on PDF pages and keeps the canvas state balanced around them and
 * their fields. initialize fixes the grid and must run before the first label; preLabel then finds
 * the next free block, turning the page if need be, and postLabel closes it and moves on. The two
 * share the grid position and labelOpen_, which records whether a saved state is waiting to be
 * restored. Fields follow the same pattern through FieldScope and StateScope, whose destructors
 * undo what was saved even when drawing throws.
 */
#include "label/canvas/label.h"

#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "label/canvas/design_limits.h"
#include "label/canvas/value_source.h"
#include "script/script_session.h"

#include <cmath>

namespace dravo::label {

Label::Label(font::FontCatalogue& catalogue, pdf::CanvasOptions options)
    : pdf::OptCanvas(options), catalogue_(catalogue)
{
}

// Defined here because the header only declares ScriptSession, and deleting the owned session
// needs the full type.
Label::~Label() = default;

form::JobData* Label::parms()
{
    return parms_;
}

base::Json Label::runScript(const std::string& statements, base::Json value)
{
    // A source's own session always comes first. The canvas makes its session at the first script
    // run without a source and keeps it for later ones.
    if (parms_)
        return parms_->scripts().run(statements, std::move(value), parms_);
    if (!ownScripts_)
        ownScripts_ = std::make_unique<script::ScriptSession>(scriptSettings);
    return ownScripts_->run(statements, std::move(value), nullptr);
}

bool Label::ownScriptsStarted() const
{
    return ownScripts_ && ownScripts_->started();
}

void Label::initialize()
{
    xCount = dimensions.first;
    yCount = dimensions.second;
    // The hook runs after the counts are copied but before page size, cell size and resolution are
    // read: an override can still change those, while a change to dimensions comes too late.
    prep();
    xPos = 0;
    yPos = 0;
    setColor({0, 0, 0});
    xPageSize = pageSize.first;
    yPageSize = pageSize.second;
    setPageSize(xPageSize, yPageSize);
    // Only a size of 0 is derived, 600 points over 3 columns giving 200; a size already set is
    // kept.
    if (!xSize) {
        if (xCount == 0)
            throw base::ValueError("a label grid needs at least one column");
        xSize = xPageSize / xCount;
    }
    if (!ySize) {
        if (yCount == 0)
            throw base::ValueError("a label grid needs at least one row");
        ySize = yPageSize / yCount;
    }
    xReserved = 1;
    yReserved = 1;
    if (resolution == 0)
        throw base::ValueError("the printer resolution must not be 0");
    // One printer dot in points: 0.12 at 600 dots per inch.
    pixelSize = (1.0 / resolution) * 72.0;
    setTitle("QLX DRAVO Output");
}

void Label::preLabel(int xNeeded, int yNeeded)
{
    // Marks the label as closed, so that the matching postLabel restores no state that was never
    // saved.
    if (xNeeded == 0 && yNeeded == 0) {
        labelOpen_ = false;
        return;
    }
    xReserved = xNeeded;
    // A label too wide or too tall for the grid starts no new row in an empty row and no new
    // page on an empty page: either would only leave a blank one behind.
    if (xPos + xNeeded > xCount && xPos != 0) {
        // The row moves down by its tallest block. In a grid of 3 columns, a block 2 wide at
        // column 2 does not fit and goes to the next row, two rows down if the current one held a
        // block 2 high.
        xPos = 0;
        yPos = yPos + yReserved;
        yReserved = 1;
    }
    if (yPos + yNeeded > yCount && !(xPos == 0 && yPos == 0)) {
        if (getPageNumber() >= kMostPages)
            throw base::ValueError(
                base::format("a document holds at most {} pages of labels", kMostPages));
        showPage();
        xPos = 0;
        yPos = 0;
    }
    // Header and trailer are both drawn when the first block of a page is placed, so labels are
    // painted over them. The header starts at the top edge less yOffset, the trailer at the page's
    // own origin.
    if (xPos == 0 && yPos == 0) {
        {
            StateScope state(*this);
            translate(0, yPageSize - yOffset);
            pageHeader();
        }
        StateScope state(*this);
        translate(0, 0);
        pageTrailer();
    }
    saveState();
    try {
        // Rows count downwards but PDF's y axis points up, so the origin is the bottom of the
        // block's last row: on a page 800 high with rows of 100, a block 2 high at row 1 starts at
        // y = 500.
        translate(xPos * xSize + xOffset, yPageSize - (yPos + yNeeded) * ySize - yOffset);
    } catch (...) {
        restoreState();
        throw;
    }
    labelOpen_ = true;
    if (yNeeded > yReserved)
        yReserved = yNeeded;
}

void Label::postLabel()
{
    if (!labelOpen_)
        return;
    // Cleared before the restore, so a second call cannot restore twice.
    labelOpen_ = false;
    restoreState();
    // The position may now lie past the last column. Wrapping is left to the next preLabel, so the
    // last label of a job opens no blank page.
    xPos = xPos + xReserved;
    xReserved = 1;
}

void Label::genLabel()
{
    preLabel();
    try {
        label();
    } catch (...) {
        // Closes the label before the error goes on, so the state stays balanced and the next
        // label gets a fresh cell.
        postLabel();
        throw;
    }
    postLabel();
}

void Label::nlabels(int labelCount, bool item)
{
    // A count of 0 skips the item hooks as well.
    if (!labelCount)
        return;
    if (item)
        itemHeader();
    for (int i = 0; i < labelCount; ++i)
        genLabel();
    if (item)
        itemTrailer();
}

// Corners (10, 20) and (110, 50) give, for direction 0, the start (10, 20) with width 100 and
// height 30; for 90, the start (110, 20) with width 30 and height 100. A direction other than 0,
// 180 or 270 is laid out as 90.
NormalizedPosition Label::normPos(const Position& pos, double direction)
{
    const double xMin = std::min(pos.x1, pos.x2), yMin = std::min(pos.y1, pos.y2);
    const double xMax = std::max(pos.x1, pos.x2), yMax = std::max(pos.y1, pos.y2);
    const double w = xMax - xMin, h = yMax - yMin;
    if (direction == 0)
        return {xMin, yMin, xMax, yMax, w, h};
    if (direction == 270)
        return {xMin, yMax, xMax, yMin, h, w};
    if (direction == 180)
        return {xMax, yMax, xMin, yMin, w, h};
    return {xMax, yMin, xMin, yMax, h, w};
}

void Label::setColor(const pdf::Rgb& color)
{
    curColor = color;
    setFillColorRGB(color.r, color.g, color.b);
    setStrokeColorRGB(color.r, color.g, color.b);
}

void Label::rectangle(const Position& pos)
{
    const NormalizedPosition n = normPos(pos);
    rect(n.x, n.y, n.width, n.height, true, true);
}

std::pair<double, double> LabelField::normalizePosition(Label& canvas, bool, bool)
{
    // On success the state stays saved until end. On failure it must be restored here, because a
    // FieldScope whose constructor throws never runs its destructor.
    canvas.saveState();
    try {
        const NormalizedPosition n = Label::normPos(pos, direction);
        canvas.translate(n.x, n.y);
        canvas.rotate(direction);
        return {n.width, n.height};
    } catch (...) {
        canvas.restoreState();
        throw;
    }
}

void LabelField::end(Label& canvas)
{
    canvas.restoreState();
}

FieldScope::FieldScope(Field& field, Label& canvas, bool passthruNeeded, bool clip)
    : field_(field), canvas_(canvas), size_(field.normalizePosition(canvas, passthruNeeded, clip))
{
}

namespace {

// Runs `end` of a scope guard: its error is thrown unless another one is already leaving the
// scope, which must reach the caller unchanged.
template <class End>
void endScope(int uncaught, End&& end)
{
    // Compares counts rather than asking whether an error is in flight: a scope opened during
    // unwinding still ends normally. Throwing out of a destructor that unwinding itself called
    // would terminate the program.
    if (std::uncaught_exceptions() == uncaught) {
        end();
        return;
    }
    try {
        end();
    } catch (const std::exception&) {
        base::logger("label").exception("Cannot end a field after an error");
    }
}

} // namespace

FieldScope::~FieldScope() noexcept(false)
{
    endScope(uncaught_, [this] { field_.end(canvas_); });
}

StateScope::~StateScope() noexcept(false)
{
    endScope(uncaught_, [this] { canvas_.restoreState(); });
}

void Label::grid()
{
    const auto [width, height] = _pagesize();
    setColor({0, 0, 1});
    // The division is cut to a whole number: a page 595 points wide gets lines at 0 to 500.
    for (int x = 0; x <= static_cast<int>(width / 100); ++x) {
        line(100.0 * x, 0, 100.0 * x, height);
        drawCentredString(100.0 * x, 50, std::to_string(100 * x));
    }
    // Half the ascent is taken off each baseline below, which centres the digits on their line.
    const double ascent = ascentDescent(_fontname(), _fontsize()).first;
    for (int y = 0; y <= static_cast<int>(height / 100); ++y) {
        line(0, 100.0 * y, width, 100.0 * y);
        drawCentredString(50, 100.0 * y - ascent / 2, std::to_string(100 * y));
    }
}

} // namespace dravo::label
