#pragma once

#include "form/data_canvas.h"
#include "label/canvas/barcode_drawing.h"
#include "label/canvas/cache_use.h"
#include "label/canvas/result_cache.h"
#include "pdf/opt_canvas.h"
#include "script/script_settings.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace dravo::font {
class FontCatalogue;
}

namespace dravo::form {
class DesignBlobs;
}

namespace dravo::script {
class ScriptSession;
}

namespace dravo::label {

class Label;
class ValueSource;

/// Four numbers: two opposite corners of a field, in any order.
struct Position {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

/// A position turned by a direction: the corner where the turned frame starts, the opposite
/// corner, and the width and height available in that frame.
struct NormalizedPosition {
    double x = 0, y = 0, oppositeX = 0, oppositeY = 0;
    double width = 0, height = 0;
};

/// What the text and barcode drawing of the canvas needs of the field it draws into. Label
/// commands implement it with their own alignment, font, colour and clipping.
class Field {
public:
    virtual ~Field() = default;
    /// Saves the canvas state, moves the origin to the corner where the field's frame starts,
    /// turns the axes by its direction and returns the available width and height.
    /// `passthruNeeded` says the caller draws through the canvas's own text, barcode or image
    /// code; `clip` asks for the field's clip at once (a field may ignore both).
    virtual std::pair<double, double> normalizePosition(Label& canvas, bool passthruNeeded,
                                                        bool clip) = 0;
    virtual void useFont(Label&) {}
    virtual void useColor(Label&) {}
    /// Moves the origin so that a box of that size drawn from it sits where the field wants.
    virtual void doAlign(Label&, double, double) {}
    /// Restores the state that `normalizePosition` saved.
    virtual void end(Label& canvas) = 0;
    /// Whether text is underlined when the caller gives no underline flags of its own (a
    /// command's setting "YES").
    virtual bool underlined() const { return false; }
};

/// The bare field: a position and a direction, drawn in the canvas's current font and colour
/// from its origin corner.
class LabelField : public Field {
public:
    LabelField(Position pos, double direction = 0) : pos(pos), direction(direction) {}
    std::pair<double, double> normalizePosition(Label& canvas, bool passthruNeeded,
                                                bool clip) override;
    void end(Label& canvas) override;

    Position pos;
    double direction;
};

/// Ends a field on every way out of the scope that placed it. An error in ending it reaches
/// the caller when the scope ends normally; when another error is leaving the scope, that one
/// goes on and this one is logged.
class FieldScope {
public:
    FieldScope(Field& field, Label& canvas, bool passthruNeeded = true, bool clip = false);
    ~FieldScope() noexcept(false);
    FieldScope(const FieldScope&) = delete;
    FieldScope& operator=(const FieldScope&) = delete;
    double width() const { return size_.first; }
    double height() const { return size_.second; }

private:
    Field& field_;
    Label& canvas_;
    std::pair<double, double> size_;
    int uncaught_ = std::uncaught_exceptions();
};

/// Saves the canvas state and restores it on every way out of the scope, with the error
/// handling of `FieldScope`.
class StateScope {
public:
    explicit StateScope(pdf::OptCanvas& canvas) : canvas_(canvas) { canvas_.saveState(); }
    ~StateScope() noexcept(false);
    StateScope(const StateScope&) = delete;
    StateScope& operator=(const StateScope&) = delete;

private:
    pdf::OptCanvas& canvas_;
    int uncaught_ = std::uncaught_exceptions();
};

/// A text prepared for drawing: in display order and shaped, with the font that can draw it
/// and its width in that font.
struct PreparedText {
    std::string wrkText;
    double width = 0;
    double fontSize = 0;
    std::string fontName;
};

/// One run of a line: its prepared text and width, its size, its offset from the start of
/// the line and its font.
struct Run {
    std::string rText;
    double w = 0;
    double fSizeWrk = 0;
    double rPos = 0;
    std::string fName;
};

/// The label canvas: a PDF canvas that places labels in a grid of equal cells on each page and
/// draws their fields: fitted text in any direction, right-to-left text and every barcode kind.
/// Lengths are points; cells are counted from the top-left corner of the page.
///
/// Settings are public members, read by `initialize`; set them before it runs. The hooks are
/// virtual, so construction never runs `initialize`: `make` does, unless
/// `delayedInitialization` is set. A canvas belongs to one thread; its caches of barcode
/// drawings and symbol images are its own.
///
/// It is the canvas that data fields are evaluated for: the job-data source of the current
/// label (`setParms`), its language (`setLanguage`), and the data scripts, which run in the
/// source's interpreter process, or in the canvas's own while it has no source.
class Label : public pdf::OptCanvas, public form::DataCanvas {
public:
    explicit Label(font::FontCatalogue& catalogue,
                   pdf::CanvasOptions options = {.pageCompression = true});
    ~Label() override;

    /// A canvas of type T, initialised at once unless its `delayedInitialization` is set.
    template <class T, class... Args>
    static std::unique_ptr<T> make(Args&&... args)
    {
        auto canvas = std::make_unique<T>(std::forward<Args>(args)...);
        if (!canvas->delayedInitialization)
            canvas->initialize();
        return canvas;
    }

    // ---- settings ----
    pdf::PageSize pageSize = pdf::A4;
    /// Labels per row and rows per page.
    std::pair<int, int> dimensions{1, 1};
    std::string dataParser = "jparser.ReadXmlJob";
    bool delayedInitialization = false;
    double xSize = 0, ySize = 0;
    double xOffset = 0, yOffset = 0;
    std::optional<std::string> labelData;
    /// Dots per inch of the target printer.
    double resolution = 600.0;
    /// How the data scripts of labels drawn without a value source run.
    script::ScriptSettings scriptSettings;
    /// Where the picture commands read a stored graphic named by its design id; the server's
    /// design store, entered in its services as `form::DesignBlobs`. Without one such an id
    /// reads as no picture.
    form::DesignBlobs* designBlobs = nullptr;

    // ---- grid state, set by `initialize` ----
    int xCount = 1, yCount = 1;
    double xPageSize = 0, yPageSize = 0;
    int xPos = 0, yPos = 0;
    int xReserved = 1, yReserved = 1;
    pdf::Rgb curColor;

    // ---- barcode context of the field being drawn ----
    Field* bcField = nullptr;
    double bcWidth = 0, bcHeight = 0, bcBarBase = 0;
    std::string bcClearText;
    double bcClearFontSize = 0, bcClearTextWidth = 0;

    /// Computes the grid and starts again at the first cell. Throws ValueError for a count of
    /// 0 with a derived cell size and for a resolution of 0.
    void initialize();
    /// Reserves the next free block of cells, turns the page when needed and moves the origin
    /// to the block's lower-left corner. (0, 0) reserves nothing.
    void preLabel(int xNeeded = 1, int yNeeded = 1);
    /// Ends the label of the last `preLabel`; after a `preLabel` of nothing it does nothing.
    void postLabel();
    /// One label of one cell: `preLabel`, `label`, `postLabel`, which also runs when `label`
    /// throws. A canvas whose labels reserve their own place replaces it.
    virtual void genLabel();
    /// The labels of one data item, between the item hooks when `item` is set.
    void nlabels(int labelCount, bool item = true);

    // ---- fields and colour ----
    static NormalizedPosition normPos(const Position& pos, double direction = 0);
    /// Fill and stroke colour; remembered as `curColor`.
    void setColor(const pdf::Rgb& color);
    /// The rectangle of `pos`, filled and outlined.
    void rectangle(const Position& pos);

    // ---- fonts ----
    /// Makes `fontName` usable once per process: from its catalogue file, else from
    /// "fonts/" + name + ".ttf"; a built-in CID font whose file is missing is registered as
    /// such. Throws SystemError for a missing file (also for a name holding "/", "\" or NUL)
    /// and ValueError for a file that is no font.
    virtual void loadFont(const std::string& fontName);
    /// Registers a TrueType or OpenType font from `fontPath` (the member `zip` of the archive
    /// there), or the built-in CID font `fontName` when the path is empty.
    void addFont(const std::string& fontName, const std::string& fontPath,
                 const std::optional<std::string>& zip = std::nullopt);
    /// Registers a font from bytes, such as a design's own font file.
    void addFontData(const std::string& fontName, std::string data);
    /// `fontName`, or "GNU Unifont" (loaded on the way) when the font lacks a character of
    /// `text`. Throws KeyError for a font that is neither registered nor standard and
    /// ValueError for text that is not UTF-8.
    std::string verifyFont(std::string_view text, const std::string& fontName);
    /// `maxSize` floored to whole printer dots. Throws ValueError at resolution 0.
    double roundFontSize(double maxSize) const;
    static std::string getRelFile(const std::string& relPath) { return relPath; }

    // ---- text ----
    PreparedText prepText(std::string_view text, const std::string& fontName, double fontSize);
    /// The runs of one line laid out from left to right, and the line's width. `relSize` and
    /// `fonts` (absent: the current font) need one entry per run: RangeError otherwise.
    std::pair<double, std::vector<Run>> sizeParts(const std::vector<std::string>& text,
                                                  const std::vector<double>& relSize = {1.0},
                                                  const std::vector<std::string>* fonts = nullptr);
    /// A single-line text field, fitted to the field in one proportional step, never
    /// enlarged, at least `minFontSize`, on whole printer dots.
    void genericText(Field& field, const std::vector<std::string>& text,
                     const std::vector<double>& relSize = {1.0}, double minFontSize = 0,
                     const std::vector<std::string>* fonts = nullptr,
                     const std::vector<bool>* underline = nullptr);
    void genericText(Field& field, std::string_view text)
    {
        genericText(field, std::vector<std::string>{std::string(text)});
    }
    void centeredText(const Position& pos, std::string_view text);
    void verticalText(const Position& pos, std::string_view text);
    void verticalCenteredText(const Position& pos, std::string_view text);

    // ---- barcodes ----
    std::shared_ptr<const BarcodeDrawing>
    createBarcodeDrawingWrapper(const std::string& kind, const std::string& value, double barHeight,
                                double width, const pdf::Rgb& colour,
                                const BarcodeOptions& options);
    std::shared_ptr<const pdf::Image> getQRImage(const std::string& text,
                                                 const std::optional<std::string>& barLevel);
    std::shared_ptr<const pdf::Image> getDatamatrixImage(const std::string& text);
    /// Draws bar-font text sized to whole multiples of `fontHeight` printer dots into the
    /// field of the barcode context, with the clear text under it.
    void barcodeFont(const std::string& fontName, std::string_view bcText, double fontHeight = 8.0);
    /// A barcode of any kind in `field`. Nothing at all for no text; every failure while
    /// drawing is logged as "Barcode" and the label goes on without the symbol. A `placeholder`
    /// (a preview's stand-in for data not given yet) that the kind cannot take is left out
    /// with a debug line only: nothing is wrong until real data is.
    void genericFieldBarcode(Field& field, const std::optional<std::string>& text,
                             const std::string& type = "EAN13", bool humanReadable = true,
                             const BarcodeOptions& options = {}, bool placeholder = false);
    void genericBarcode(const Position& pos, const std::optional<std::string>& text,
                        const std::string& type = "EAN13", double direction = 0,
                        const BarcodeOptions& options = {});

    /// Blue lines every 100 points across the page, each labelled with its coordinate.
    void grid();

    // ---- data of the current label ----
    /// The job-data source of the labels drawn next, or null; not owned.
    void setParms(ValueSource* source) { parms_ = source; }
    form::JobData* parms() override;
    ValueSource* valueSource() const { return parms_; }
    /// The language in which text mappings are read, from the next label on.
    void setLanguage(std::optional<std::string> language) { language_ = std::move(language); }
    std::optional<std::string> language() const override { return language_; }
    /// Runs a data script with `parms` set to the current source (None without one).
    base::Json runScript(const std::string& statements, base::Json value) override;
    /// Whether the canvas started an interpreter of its own, for labels without a source.
    bool ownScriptsStarted() const;
    /// The metadata of the label being drawn, or none. The job's label sets it for a label drawn
    /// for a shelf-label tag or a mail target and files it, shared, into the job's metadata
    /// after the label's commands; commands may add keys while they draw.
    std::shared_ptr<base::JsonObject> labelMeta;

    /// The font catalogue the canvas loads fonts from.
    const font::FontCatalogue& fontCatalogue() const { return catalogue_; }

protected:
    virtual void prep() {}
    virtual void jobHeader() {}
    virtual void jobTrailer() {}
    virtual void itemHeader() {}
    virtual void itemTrailer() {}
    virtual void pageHeader() {}
    virtual void pageTrailer() {}
    /// What `genLabel` draws in its cell.
    virtual void label() {}

    font::FontCatalogue& catalogue_;

private:
    using DrawingKey =
        std::tuple<std::string, std::string, double, double, double, double, double,
                   std::optional<int>, std::optional<double>, std::optional<std::string>, double>;
    using ImageKey = std::tuple<std::string, std::string, double, double, double>;

    void fitAndDraw(const Position& pos, std::string_view text, int kind);
    void drawBarcodeKind(Field& field, const std::string& type, const std::string& text,
                         double width, double height, const BarcodeOptions& options);

    bool labelOpen_ = false;
    ValueSource* parms_ = nullptr;
    std::optional<std::string> language_;
    std::unique_ptr<script::ScriptSession> ownScripts_;
    ResultCache<DrawingKey, BarcodeDrawing> drawings_;
    ResultCache<ImageKey, pdf::Image> qrImages_;
    ResultCache<ImageKey, pdf::Image> dataMatrixImages_;
    CacheUse drawingsUse_, qrImagesUse_, dataMatrixImagesUse_;
};

/// The canvas of the calibration page: a label canvas with every default, on which `grid`
/// draws.
class Grid : public Label {
public:
    using Label::Label;
};

} // namespace dravo::label
