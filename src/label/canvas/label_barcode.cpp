/*
 * Draws barcodes into a label field, either as glyphs of a bar font stretched to the field or as a
 * symbol built beforehand as a drawing or an image. genericFieldBarcode stores the field's size,
 * the clear text and the height that text takes in the bc members; barcodeFont and drawBarcodeKind
 * read them later, so they must be set first. Linear drawings, QR and Datamatrix symbols pass
 * through caches that share one lookup helper. Exceptions from encoding and drawing end in
 * genericFieldBarcode, where they are logged instead of reaching the caller.
 */
#include "barcode/application_id.h"
#include "barcode/ean.h"
#include "barcode/rss14.h"
#include "barcode/rss14_expanded.h"
#include "base/error.h"
#include "base/log.h"
#include "base/text.h"
#include "font/font_catalogue.h"
#include "label/canvas/bar_font.h"
#include "label/canvas/barcode_drawing.h"
#include "label/canvas/label.h"
#include "label/canvas/symbol_image.h"
#include "label/generator/drawing_task.h"
#include "pdf/dots.h"

#include <cmath>
#include <type_traits>

namespace dravo::label {

namespace {

base::Logger& log()
{
    return base::logger("label");
}

// The characters of the human-readable line: printable ASCII and DEL, in their order.
std::string clearTextOf(const std::string& text)
{
    std::string out;
    // Other characters are dropped without a replacement: a group separator (29) between "10AB"
    // and "21" leaves "10AB21" on the line.
    for (char32_t c : base::toUtf32(text))
        if (c >= 32 && c <= 127)
            out += static_cast<char>(c);
    return out;
}

/// The symbol that `make` gives, through `cache` under the key that `key` gives while the
/// cache is worth it: where every label has values of its own, neither key nor entry is made.
template <class Cache, class Key, class Make>
auto throughCache(Cache& cache, CacheUse& use, Key&& key, Make&& make)
{
    using Value = std::remove_cvref_t<decltype(make())>;
    // Both returns must have the same type for the deduced return type to compile, so an uncached
    // symbol is handed out as a shared pointer too.
    if (!use.worthLooking())
        return std::make_shared<const Value>(make());
    bool made = false;
    auto value = cache.get(key(), [&] {
        made = true;
        return make();
    });
    // The flag stays false when the cache answers without calling the lambda, which counts as a
    // hit. If make throws, the exception passes through and this lookup is not counted.
    use.looked(!made);
    return value;
}

} // namespace

std::shared_ptr<const BarcodeDrawing>
Label::createBarcodeDrawingWrapper(const std::string& kind, const std::string& value,
                                   double barHeight, double width, const pdf::Rgb& colour,
                                   const BarcodeOptions& options)
{
    return throughCache(
        drawings_, drawingsUse_,
        [&] {
            // Whatever the drawing depends on has to be part of the key. If encodeLinear comes to
            // read a further option that is not listed here, two different symbols would share one
            // entry.
            return DrawingKey{kind,
                              value,
                              barHeight,
                              width,
                              colour.r,
                              colour.g,
                              colour.b,
                              options.checksum,
                              options.barWidth,
                              options.barLevel,
                              pixelSize};
        },
        [&] {
            return BarcodeDrawing(encodeLinear(kind, value, options), width, barHeight, colour,
                                  pixelSize);
        });
}

std::shared_ptr<const pdf::Image> Label::getQRImage(const std::string& text,
                                                    const std::optional<std::string>& barLevel)
{
    return throughCache(
        qrImages_, qrImagesUse_,
        [&] {
            // A missing level and an empty one give the same key; the image is built from the same
            // empty string in both cases, so they may share an entry.
            return ImageKey{text, barLevel.value_or(""), curColor.r, curColor.g, curColor.b};
        },
        [&] {
            // Dark modules on transparent, in one colour: the document writes it as a stencil,
            // which the level and the text name exactly.
            const Rgb8 fg = foreground(curColor);
            const std::string level = barLevel.value_or("");
            // The length in front of the level keeps names distinct: level "L" with text "Mabc"
            // gives "QR1:LMabc", level "LM" with text "abc" gives "QR2:LMabc".
            return pdf::Image::fromStencil(
                qrStencil(text, level), static_cast<std::uint8_t>(fg.r),
                static_cast<std::uint8_t>(fg.g), static_cast<std::uint8_t>(fg.b),
                "QR" + std::to_string(level.size()) + ":" + level + text);
        });
}

std::shared_ptr<const pdf::Image> Label::getDatamatrixImage(const std::string& text)
{
    return throughCache(
        dataMatrixImages_, dataMatrixImagesUse_,
        [&] {
            return ImageKey{text, "", curColor.r, curColor.g, curColor.b};
        },
        [&] { return pdf::Image::fromPixels(dataMatrixImage(text, curColor)); });
}

// Measures the symbol at a base size tied to the printer's dots, enlarges it by a factor from
// wholeDots so that bars stay on the dot grid, then stretches only the height to fill the field.
// Expects the bc members to be filled.
void Label::barcodeFont(const std::string& fontName, std::string_view bcText, double fontHeight)
{
    StateScope state(*this);
    // The bar fonts exist as metrics unless a design supplies a file under their name.
    const BarFont* bars =
        catalogue_.fontPath.contains(fontName) ? nullptr : BarFont::find(fontName);
    if (!bars)
        loadFont(fontName);
    // Measuring has to follow the same choice as drawing below: the bar font's own metrics, or the
    // loaded font's.
    const auto width = [&](double size) {
        return bars ? bars->stringWidth(bcText, size) : stringWidth(bcText, fontName, size);
    };
    if (resolution == 0)
        throw base::ValueError("the printer resolution must not be 0");
    const double pixel = 1.0 / resolution;
    // This is fontHeight * 72 / resolution: a height of 8 at 300 dots per inch gives a base size
    // of 1.92 points.
    const double base = fontHeight / ((1.0 / 72) / pixel);
    setFont(fontName, base);
    const double w0 = width(base);
    // Empty or unmeasurable text would otherwise become a zero divisor for the factor below.
    if (w0 == 0)
        throw base::ValueError("a barcode without bars");
    // With a base width of 30 and a factor of 3 the symbol is 90 wide. A factor of 0 makes the
    // size 0 and leads to the error branch.
    const double k = pdf::wholeDots(bcWidth, w0);
    const double size = base * k;
    if (size > 0) {
        // Written as a negation so that NaN is refused along with zero and negative heights.
        if (!(bcHeight - bcBarBase > 0))
            throw base::ValueError("the field is no higher than its clear text");
        setFont(fontName, size);
        const double w = width(size);
        const double leading = _leading();
        if (bcField)
            bcField->doAlign(*this, w, bcHeight);
        // The glyphs are one leading high and must fill what the clear text leaves: field height
        // 50, bar base 10 and leading 20 give a factor of 2.
        const double yScale = (bcHeight - bcBarBase) / leading;
        scale(1.0, yScale);
        const double descent =
            bars ? BarFont::descent * size : ascentDescent(fontName, size).second;
        // The scale is already in force, so the bar base is divided by it: 10 / 2 = 5 units here
        // come out as 10 on the label. Subtracting the descent puts the lower edge of the glyphs
        // there, not their baseline.
        const double y = bcBarBase / yScale - descent;
        if (bars) {
            bars->draw(*this, 0, y, bcText, size, yScale);
        } else {
            drawString(0, y, bcText);
        }
    } else {
        log().error("Barcode: the field is too narrow for the symbol");
    }
    if (!bcClearText.empty()) {
        // Undoes the stretching and the alignment, so the text keeps its proportions and is
        // centred over the whole field width. Saving again leaves a state for the scope at the top
        // to restore.
        restoreState();
        saveState();
        setFont("Helvetica", roundFontSize(bcClearFontSize));
        drawString((bcWidth - bcClearTextWidth) / 2.0, 0, bcClearText);
    }
}

void Label::genericFieldBarcode(Field& field, const std::optional<std::string>& text,
                                const std::string& type, bool humanReadable,
                                const BarcodeOptions& options, bool placeholder)
{
    if (!text)
        return;
    FieldScope scope(field, *this);
    bcWidth = scope.width();
    bcHeight = scope.height();
    bcField = &field;
    // Cleared for each field, because the text and height of the previous barcode would otherwise
    // shift this one.
    bcBarBase = 0;
    bcClearText.clear();
    field.useColor(*this);
    try {
        if (type == "EAN8" || type == "EAN13") {
            // For EAN the font name alone decides about readable digits. The clear text stays
            // empty, so barcodeFont adds no line of its own.
            const std::string font = humanReadable ? "Code EAN13" : "Code EAN13 No HR";
            barcodeFont(font, type == "EAN8" ? barcode::Ean8(*text) : barcode::Ean13(*text), 40.96);
            return;
        }
        // Before the clear text is measured: data no symbol holds costs no work.
        checkBarcodeLength(type, *text);
        if (humanReadable) {
            const std::string line = clearTextOf(*text);
            setFont("Helvetica", roundFontSize(8));
            // The bars start one leading above the field's lower edge, which leaves room for the
            // line.
            bcBarBase = _leading();
            PreparedText p = prepText(line, _fontname(), _fontsize());
            bcClearText = p.wrkText;
            bcClearTextWidth = p.width;
            bcClearFontSize = p.fontSize;
            if (bcClearTextWidth > bcWidth) {
                setFont("Helvetica", roundFontSize(8.0 * bcWidth / bcClearTextWidth));
                bcBarBase = _leading();
                p = prepText(line, _fontname(), _fontsize());
                bcClearText = p.wrkText;
                bcClearTextWidth = p.width;
                bcClearFontSize = p.fontSize;
            }
        }
        drawBarcodeKind(field, type, *text, bcWidth, bcHeight, options);
    } catch (const std::exception& e) {
        // A placeholder is tested first, so it does not reach firstInDrawing and is logged at
        // debug level only.
        if (placeholder)
            log().debug("Barcode: the placeholder \"{}\" is no {} data: {}", *text, type, e.what());
        else if (firstInDrawing(log(), "Barcode", kMoreBarcodes, &field))
            log().exception("Barcode");
    }
}

// Turns the GS1 types into their carrier symbol with encoded data, then picks the drawing route by
// kind. Each route aligns the field with the final size before it draws, as that size is known
// only then.
void Label::drawBarcodeKind(Field& field, const std::string& type, const std::string& text,
                            double width, double height, const BarcodeOptions& options)
{
    std::string kind = type, data = text;
    if (type == "EAN128") {
        kind = "Code128";
        auto element = barcode::encodeApplication(text);
        if (!element)
            throw base::ValueError("no GS1 element string in " + text);
        data = *element;
    } else if (type == "GS1Datamatrix") {
        kind = "Datamatrix";
        auto element = barcode::encodeApplication(text, U'\u00E7');
        if (!element)
            throw base::ValueError("no GS1 element string in " + text);
        data = *element;
    }
    if (kind == "GS1Databar" || kind == "GS1DatabarExpanded") {
        std::string bars = kind == "GS1Databar" ? barcode::Rss14().encodeSymbol(text)
                                                : barcode::Rss14Expanded().encodeSymbol(text);
        barcodeFont("testbar DFKaiShu compatible", bars, 8.0);
        return;
    }
    if (kind == "QR") {
        // Checked before the lookup, because getQRImage would accept a missing level as an empty
        // one.
        if (!options.barLevel)
            throw base::ValueError("a QR Code needs its level");
        const auto image = getQRImage(text, options.barLevel);
        // The side steps by 2.5 / resolution a module (quiet zone included), the sizes that
        // stored designs were laid out with.
        const double pixels = 5.0 * image->width();
        if (resolution == 0)
            throw base::ValueError("the printer resolution must not be 0");
        const double pixel = 1.0 / resolution;
        // For an image 33 wide at 300 dots per inch, pixels is 165 and the step 165 / 300 / 2 =
        // 0.275. A count of 181 steps then gives a side of 49.775.
        const double quantum = (pixel * pixels) / 2.0;
        double side = std::min(width, height);
        side = ((pdf::wholeDots(side, quantum) * pixel) * pixels) / 2.0;
        field.doAlign(*this, side, side);
        drawImage(*image, 0, 0, {.width = side, .height = side, .preserveAspectRatio = true});
        return;
    }
    if (kind == "Datamatrix") {
        const auto image = getDatamatrixImage(data);
        // The square has to fit above the bar base: a field 40 wide and 30 high with a base of 8
        // gives a side of 22.
        const double side = std::min(width, height - bcBarBase);
        if (!(side > 0))
            throw base::ValueError("the field is no higher than its clear text");
        field.doAlign(*this, side, side);
        drawImage(*image, 0, 0, {.width = side, .height = side, .preserveAspectRatio = true});
        return;
    }
    // Empty data draws nothing and raises no error, except for I2of5, which goes on to the
    // encoder.
    if (kind != "I2of5" && data.empty())
        return;
    if (!(height - bcBarBase > 0) || !(width > 0))
        throw base::ValueError("the field has no room for bars");
    const auto drawing =
        createBarcodeDrawingWrapper(kind, data, height - bcBarBase, width, curColor, options);
    // The aligned block includes the strip for the clear text, so bars and text move together.
    field.doAlign(*this, drawing->width(), drawing->height() + bcBarBase);
    drawing->drawOn(*this, 0, bcBarBase);
    if (!bcClearText.empty()) {
        setFillColorRGB(curColor.r, curColor.g, curColor.b);
        // Centred under the bars, not the field, as the drawing may differ in width. No font is
        // set here: the one chosen while measuring must still be current.
        drawString((drawing->width() - bcClearTextWidth) / 2.0, 0, bcClearText);
    }
}

void Label::genericBarcode(const Position& pos, const std::optional<std::string>& text,
                           const std::string& type, double direction, const BarcodeOptions& options)
{
    LabelField field(pos, direction);
    genericFieldBarcode(field, text, type, true, options);
}

} // namespace dravo::label
