/*
 * Draws on a canvas, takes the finished PDF and checks it with outside programs. The usual path is
 * to draw, pass the result of getpdfdata() to PdfFile, let check() confirm that the file is valid,
 * and then look at the content operators, the extracted text or the colours of a rendered page.
 * Canvas coordinates count upwards in points and picture rows count downwards, so height y is read
 * at row 841 - y, one pixel to the point. Other tests read the canvas state directly, or the table
 * of page formats.
 */
#include "base/config.h"
#include "base/error.h"
#include "base/json.h"
#include "font/font_search_path.h"
#include "image/png_writer.h"
#include "pdf/opt_canvas.h"
#include "pdf/page_format.h"
#include "pdf/pdf_meta.h"
#include "support/pdf_tools.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <set>
#include <sstream>

namespace dravo::pdf {
namespace {

using testing::count;
using testing::PdfFile;

// Balance of save and restore operators in one content stream, operator by operator.
void expectBalanced(const std::string& content)
{
    // Only a letter with white space or an end of the content on both sides counts as an operator,
    // so the q in a longer word is passed over. Drawn text must not hold a lone q or Q between
    // spaces, as it would be counted too.
    int depth = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const bool alone =
            (i == 0 || std::isspace(static_cast<unsigned char>(content[i - 1]))) &&
            (i + 1 == content.size() || std::isspace(static_cast<unsigned char>(content[i + 1])));
        if (!alone)
            continue;
        if (content[i] == 'q')
            ++depth;
        if (content[i] == 'Q') {
            // Checked at each step, because a restore before its save would still add up to zero
            // at the end.
            ASSERT_GE(--depth, 0) << content;
        }
    }
    EXPECT_EQ(depth, 0) << content;
}

TEST(OptCanvas, StandardFontTextIsReadBack)
{
    OptCanvas c({.pageCompression = true});
    c.setTitle("Etiketten für Ωmega");
    c.setKeywords("eJyrVkrOz8lJTQ==");
    c.setFont("Helvetica", 14);
    // The euro sign, dash and curly quotes are in WinAnsi, so a standard font can show them. The
    // omega in the title is not, so the document information needs a wider encoding than the page
    // text.
    c.drawString(72, 700, "Price 12,50 € – “best” Größe");
    c.setFont("Times-Roman", 12);
    c.drawCentredString(300, 650, "centred line");
    c.setFont("Courier-Bold", 10);
    c.drawRightString(500, 600, "right");
    PdfFile pdf(c.getpdfdata());
    ASSERT_EQ(pdf.check().status, 0) << pdf.check().output;
    const std::string text = pdf.text();
    EXPECT_NE(text.find("Price 12,50 € – “best” Größe"), std::string::npos) << text;
    EXPECT_NE(text.find("centred line"), std::string::npos);
    EXPECT_NE(text.find("right"), std::string::npos);
    const std::string fonts = pdf.fonts();
    EXPECT_NE(fonts.find("Helvetica"), std::string::npos);
    EXPECT_NE(fonts.find("Times-Roman"), std::string::npos);
    EXPECT_NE(fonts.find("Courier-Bold"), std::string::npos);
    const auto info = testing::runProgram({"pdfinfo", pdf.path()}).output;
    EXPECT_NE(info.find("Etiketten für Ωmega"), std::string::npos) << info;
    EXPECT_NE(info.find("DRAVO"), std::string::npos) << info;
    EXPECT_NE(info.find("Keywords:        eJyrVkrOz8lJTQ==\n"), std::string::npos) << info;
}

TEST(OptCanvas, ALigatureTheFontCannotDrawIsLeftOutWithoutASpan)
{
    OptCanvas c;
    // The escape takes exactly four hex digits, so the last b is a letter of its own. BDC would
    // open a marked span around the ligature.
    c.drawString(10, 10, "a\uFEFBb");
    const std::string content = PdfFile(c.getpdfdata()).pageContents().at(0);
    EXPECT_NE(content.find("(ab) Tj"), std::string::npos) << content;
    EXPECT_EQ(content.find("BDC"), std::string::npos) << content;
}

TEST(OptCanvas, MeasuresWithTheCompiledInWidths)
{
    OptCanvas c;
    // Helvetica: "A" 667, "€" 556, "–" 556; Courier is 600 throughout.
    EXPECT_DOUBLE_EQ(c.stringWidth("A€–", "Helvetica", 10), (667 + 556 + 556) / 100.0);
    EXPECT_DOUBLE_EQ(c.stringWidth("abc", "Courier", 10), 18);
    c.setFont("Times-Bold", 20);
    EXPECT_DOUBLE_EQ(c.stringWidth("W"), 20);
    // Without a font name the current font is measured, here at a size of its own.
    EXPECT_DOUBLE_EQ(c.stringWidth("W", std::nullopt, 40), 40);
    // Greek is not in WinAnsi: it has no width there.
    EXPECT_DOUBLE_EQ(c.stringWidth("Ω", "Helvetica", 10), 0);
    const auto [ascent, descent] = c.ascentDescent("Helvetica", 10);
    EXPECT_DOUBLE_EQ(ascent, 7.18);
    EXPECT_DOUBLE_EQ(descent, -2.07);
}

TEST(OptCanvas, UnknownFontDrawsInHelveticaAndKeepsItsName)
{
    OptCanvas c;
    c.setFont("No Such Font", 12, 20);
    EXPECT_EQ(c._fontname(), "No Such Font");
    EXPECT_EQ(c._fontsize(), 12);
    EXPECT_EQ(c._leading(), 20);
    // The unknown name is kept for the caller, but measuring must use the font that is really
    // drawn, or centred and right-aligned text would be misplaced.
    EXPECT_DOUBLE_EQ(c.stringWidth("abc"), c.stringWidth("abc", "Helvetica", 12));
    c.drawString(10, 10, "fallback");
    PdfFile pdf(c.getpdfdata());
    EXPECT_EQ(pdf.check().status, 0);
    EXPECT_NE(pdf.fonts().find("Helvetica"), std::string::npos);
    EXPECT_NE(pdf.text().find("fallback"), std::string::npos);
}

TEST(OptCanvas, RestoreBringsBackColourLineAndTransform)
{
    OptCanvas c;
    // With a pixel of one point, whole-number translations are not changed by the grid.
    c.pixelSize = 1;
    c.setFillColorRGB(0, 0, 1);
    c.saveState();
    c.setFillColorRGB(1, 0, 0);
    c.setLineWidth(0);
    c.translate(100, 100);
    c.rotate(90);
    c.setFont("Courier", 30);
    EXPECT_DOUBLE_EQ(c.currentTransform().e, 100);
    c.restoreState();
    EXPECT_EQ(c.fillColor(), (Rgb{0, 0, 1}));
    EXPECT_TRUE(c.currentTransform().isIdentity());
    EXPECT_EQ(c._fontname(), "Helvetica");
    EXPECT_EQ(c.lineWidth(), 1);
    c.rect(0, 0, 50, 50, false, true);
    // The one saved state is already used up. The refused call must write no Q either, which the
    // balance check below would notice.
    EXPECT_THROW(c.restoreState(), base::RangeError);
    PdfFile pdf(c.getpdfdata());
    const auto pages = pdf.pageContents();
    ASSERT_EQ(pages.size(), 1u);
    // A width of 0 is written as such: lines of width 0 are the thinnest the device draws.
    EXPECT_NE(pages[0].find("0 w"), std::string::npos);
    expectBalanced(pages[0]);
    const std::string png = pdf.render(1);
    // The square is blue at its own corner of the page only if colour and transform both came back
    // in the file, not just in the canvas's own record.
    const auto px = testing::pixelAt(png, 20, 841 - 20);
    EXPECT_EQ(px.b, 255);
    EXPECT_EQ(px.r, 0);
}

TEST(OptCanvas, TranslateFloorsToThePixelGrid)
{
    OptCanvas c;
    c.pixelSize = (1.0 / 600.0) * 72.0;
    c.translate(0, 736.6535433070866);
    // A dot is 0.12 points here, and 736.6535 / 0.12 = 6138.78, so 6138 dots or 736.56 points
    // remain.
    EXPECT_NEAR(c.currentTransform().f, 736.56, 1e-9);
    c.translate(-0.05, 10.05);
    // Floored, not cut towards zero: -0.05 is -0.42 of a dot and becomes a whole dot down, -0.12.
    // 10.05 is 83.75 dots and becomes 83, or 9.96.
    EXPECT_NEAR(c.currentTransform().e, -0.12, 1e-12);
    EXPECT_NEAR(c.currentTransform().f, 736.56 + 9.96, 1e-9);
    c.pixelSize = 0;
    // Offsets are divided by the pixel size, so zero is refused.
    EXPECT_THROW(c.translate(1, 1), base::ValueError);
}

TEST(OptCanvas, TranslateKeepsEveryDotOfAnExactMultiple)
{
    // Offsets of a whole number of dots that the division computes a little short or long.
    struct Case {
        double dpi, offset, dots;
    };
    // The grid must forgive the rounding error of the division, but no more: 96 / 0.12 has to give
    // 800 dots and not 799, while 95.99 is 799.92 dots and still goes down to 799.
    for (const Case& k :
         {Case{600, 96, 800}, Case{600, -96, -800}, Case{600, 8.4, 70}, Case{600, 95.99, 799},
          Case{300, 0.72, 3}, Case{203, 72.0 / 203 * 7, 7}, Case{203, -72.0 / 203 * 29, -29}}) {
        OptCanvas c;
        c.pixelSize = (1.0 / k.dpi) * 72.0;
        c.translate(k.offset, k.offset);
        EXPECT_DOUBLE_EQ(c.currentTransform().e / c.pixelSize, k.dots) << k.dpi << " " << k.offset;
        EXPECT_DOUBLE_EQ(c.currentTransform().f / c.pixelSize, k.dots) << k.dpi << " " << k.offset;
    }
}

TEST(OptCanvas, PageEndsWhileStatesAreSaved)
{
    OptCanvas c;
    c.pixelSize = 1;
    c.saveState();
    c.translate(50, 50);
    c.saveState();
    c.setFillColorRGB(1, 0, 0);
    c.rect(0, 0, 10, 10, false, true);
    // Two states are open here. Page one has to close them in its own content, since the operators
    // must balance on each page, while the canvas keeps them for the restores on page two.
    c.showPage();
    EXPECT_TRUE(c.currentTransform().isIdentity());
    EXPECT_EQ(c.getPageNumber(), 2);
    c.restoreState();
    // This state was saved after the translation, so its origin comes back even though the new
    // page began at the identity.
    EXPECT_DOUBLE_EQ(c.currentTransform().e, 50);
    c.rect(0, 0, 10, 10, false, true);
    c.restoreState();
    EXPECT_TRUE(c.currentTransform().isIdentity());
    c.rect(0, 0, 10, 10, false, true);
    PdfFile pdf(c.getpdfdata());
    ASSERT_EQ(pdf.check().status, 0);
    const auto pages = pdf.pageContents();
    ASSERT_EQ(pages.size(), 2u);
    for (const auto& p : pages)
        expectBalanced(p);
    // The restored translation reaches the second page: its square is drawn at (50, 50).
    const std::string png = pdf.render(2);
    // The colour came back as well: red was set after the save, so the square is black and both
    // channels are near zero.
    EXPECT_LT(testing::pixelAt(png, 55, 841 - 55).r + testing::pixelAt(png, 55, 841 - 55).g, 10);
}

TEST(OptCanvas, ARestoreOnALaterPageBringsBackTheClipAndTakesItAway)
{
    OptCanvas c;
    c.pixelSize = 1;
    c.saveState(); // no clip
    c.translate(50, 50);
    Path clip = c.beginPath();
    clip.rect(0, 0, 100, 100); // the page's square from (50, 50) to (150, 150)
    c.clipPath(clip);
    c.translate(100, 0);
    c.saveState(); // clipped, and moved on since the clip was set
    c.showPage();
    c.drawString(300, 700, "page two"); // a font written before the page goes back
    // The origin is now (150, 50), so the next rectangle starts at the page's (0, 0) and reaches
    // (400, 400). The clip, set when the origin was (50, 50), cuts it down to the square from (50,
    // 50) to (150, 150).
    c.restoreState();
    c.rect(-150, -50, 400, 400, false, true); // black over the page's (0, 0) to (250, 350)
    c.restoreState();
    c.setFillColorRGB(1, 0, 0);
    c.rect(200, 200, 100, 100, false, true);
    c.drawString(300, 600, "after");
    PdfFile pdf(c.getpdfdata());
    ASSERT_EQ(pdf.check().status, 0) << pdf.check().output;
    const auto pages = pdf.pageContents();
    ASSERT_EQ(pages.size(), 2u);
    for (const auto& p : pages)
        expectBalanced(p);
    // Going back to an earlier state also undoes the font chosen in the page's content. It has to
    // be written again for "after", or that text would have no font.
    EXPECT_EQ(count(pages[1], "Tf"), 2) << pages[1];
    const std::string text = pdf.text(2);
    EXPECT_NE(text.find("page two"), std::string::npos) << text;
    EXPECT_NE(text.find("after"), std::string::npos) << text;
    const std::string png = pdf.render(2);
    const auto at = [&](int x, int y) { return testing::pixelAt(png, x, 841 - y); };
    EXPECT_EQ(at(100, 100).r, 0);   // inside the clip, brought back under its own transform
    EXPECT_EQ(at(30, 30).r, 255);   // outside it
    // Under the later origin the clip would cover (150, 50) to (250, 150) and this point would be
    // black.
    EXPECT_EQ(at(200, 100).g, 255); // outside it, where the clip's transform would have moved it
    EXPECT_EQ(at(250, 250).r, 255); // the outer state's red has no clip
    EXPECT_EQ(at(250, 250).g, 0);
}

TEST(OptCanvas, NoBlankPageAfterTheLastShowPage)
{
    OptCanvas c;
    c.drawString(10, 10, "one");
    c.showPage();
    c.drawString(10, 10, "two");
    c.showPage();
    PdfFile pdf(c.getpdfdata());
    EXPECT_EQ(pdf.check().status, 0);
    EXPECT_EQ(pdf.pageCount(), 2);
    EXPECT_EQ(c.finishedPageCount(), 2);
    // getpdfdata() ends the document, and drawing after it is refused.
    EXPECT_THROW(c.drawString(0, 0, "late"), base::ValueError);

    // A PDF needs a page, so a canvas nobody drew on still gives one.
    OptCanvas empty;
    PdfFile one(empty.getpdfdata());
    EXPECT_EQ(one.pageCount(), 1);
    EXPECT_EQ(empty.finishedPageCount(), 1);

    // A page turned inside saved states gets the restores, which draw nothing on it.
    OptCanvas turned;
    turned.pixelSize = 1;
    turned.saveState();
    turned.translate(20, 20);
    turned.setFillColorRGB(1, 0, 0);
    turned.rect(0, 0, 10, 10, false, true);
    turned.saveState();
    turned.showPage();
    turned.restoreState();
    turned.restoreState();
    PdfFile last(turned.getpdfdata());
    EXPECT_EQ(last.check().status, 0);
    EXPECT_EQ(last.pageCount(), 1);
    EXPECT_EQ(turned.finishedPageCount(), 1);
}

TEST(OptCanvas, PageSizeOutlineAndBookmarks)
{
    OptCanvas c({.pageSize = LETTER});
    c.bookmarkPage("first");
    c.addOutlineEntry("Chapter", "first");
    // The entry names a bookmark that is set only on the next page, so targets can be resolved no
    // earlier than at the end.
    c.addOutlineEntry("Part ä", "second", 1, true);
    c.showPage();
    // The new size holds for the page begun by showPage(); the first page keeps its 612 x 792.
    c.setPageSize(300, 200);
    c.bookmarkPage("second");
    c.addOutlineEntry("Tail", "second");
    c.drawString(10, 10, "small");
    PdfFile pdf(c.getpdfdata());
    ASSERT_EQ(pdf.check().status, 0) << pdf.check().output;
    const auto info = testing::runProgram({"pdfinfo", "-f", "1", "-l", "2", pdf.path()}).output;
    EXPECT_NE(info.find("612 x 792"), std::string::npos) << info;
    EXPECT_NE(info.find("300 x 200"), std::string::npos) << info;
    const auto outline =
        testing::runProgram({"qpdf", "--json", "--json-key=outlines", pdf.path()}).output;
    EXPECT_NE(outline.find("\"title\": \"Chapter\""), std::string::npos) << outline;
    EXPECT_NE(outline.find("\"title\": \"Part ä\""), std::string::npos) << outline;
    EXPECT_NE(outline.find("\"title\": \"Tail\""), std::string::npos);
    // "Part ä" and "Tail" share the second page as their target.
    EXPECT_EQ(count(outline, "\"destpageposfrom1\": 2"), 2) << outline;
}

TEST(OptCanvas, ImagesAreEmbeddedOnceWithTheirTransparency)
{
    // 2 x 1 pixels: opaque red, fully transparent.
    image::Raster b(2, 1, image::PixelMode::RGBA);
    const unsigned char px[] = {255, 0, 0, 255, 0, 0, 255, 0};
    std::copy(std::begin(px), std::end(px), b.row(0));
    const Image img = Image::fromFile(image::writePng(b));
    OptCanvas c;
    c.drawImage(img, 0, 0, {.width = 200, .height = 100});
    // The 2 x 1 picture fits the box at a scale of 100, the smaller of 200 / 2 and 200 / 1. That
    // makes it 200 x 100 and leaves 50 points above and below.
    c.drawImage(img, 0, 200, {.width = 200, .height = 200, .preserveAspectRatio = true});
    c.showPage();
    c.drawImage(img, 0, 0, {.width = 200, .height = 100});
    PdfFile pdf(c.getpdfdata());
    ASSERT_EQ(pdf.check().status, 0);
    const std::string raw = base::readFile(pdf.path());
    // Three draws on two pages must share one pair of objects.
    EXPECT_EQ(count(raw, "/Subtype /Image"), 2); // the image and its soft mask, once
    const std::string png = pdf.render(1);
    const auto red = testing::pixelAt(png, 50, 841 - 50);
    const auto clear = testing::pixelAt(png, 150, 841 - 50);
    EXPECT_EQ(red.r, 255);
    EXPECT_LT(red.g, 5);
    EXPECT_EQ(clear.g, 255); // the white page shows through
    // Kept in proportion and centred in the 200 x 200 box: 100 high, from y 250 to 350.
    EXPECT_EQ(testing::pixelAt(png, 50, 841 - 300).g, 0);
    EXPECT_EQ(testing::pixelAt(png, 50, 841 - 230).g, 255);
}

TEST(OptCanvas, EachPageNamesOnlyTheResourcesItUses)
{
    // Three pages, each with a picture of its own and the one they share; text on the first
    // and the last, a transparent fill on the second.
    OptCanvas c;
    // The shades differ, so each call gives a picture with content of its own, while the shared
    // one is made once and drawn three times.
    const auto picture = [](int shade) {
        image::Raster r(2, 2, image::PixelMode::L);
        std::fill_n(r.data(), r.bytes().size(), static_cast<std::uint8_t>(shade));
        return Image::fromPixels(std::move(r));
    };
    const Image shared = picture(10);
    for (int page = 0; page < 3; ++page) {
        if (page > 0)
            c.showPage();
        c.drawImage(picture(100 + page), 0, 0, {.width = 20, .height = 20});
        c.drawImage(shared, 40, 0, {.width = 20, .height = 20});
        if (page != 1) {
            c.setFont("Helvetica", 10);
            c.drawString(10, 100, "page");
        } else {
            c.setFillAlpha(0.5);
            c.rect(0, 50, 10, 10, false, true);
        }
    }
    PdfFile pdf(c.getpdfdata());
    ASSERT_EQ(pdf.check().status, 0) << pdf.check().output;
    // qpdf's list of each page's object and the pictures its resources name.
    struct Page {
        std::string object;
        std::vector<std::string> images;
    };
    std::vector<Page> pages;
    // The text after ": " starts with the object reference, so the same stored picture gives the
    // same key on whichever page it is listed.
    std::istringstream list(
        testing::runProgram({"qpdf", "--show-pages", "--with-images", pdf.path()}).output);
    for (std::string line; std::getline(list, line);) {
        if (line.starts_with("page "))
            pages.push_back({line.substr(line.find(": ") + 2), {}});
        else if (line.starts_with("    /Im") && !pages.empty())
            pages.back().images.push_back(line.substr(line.find(": ") + 2));
    }
    ASSERT_EQ(pages.size(), 3u);
    struct Expected {
        bool font, state;
    };
    const Expected expected[] = {{true, false}, {false, true}, {true, false}};
    // One picture on every page, and one of each page's own.
    std::map<std::string, int> uses;
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(pages[i].images.size(), 2u) << i;
        for (const std::string& image : pages[i].images)
            ++uses[image];
        // The reference starts with the object number, which is all that --show-object needs.
        const std::string object = pages[i].object.substr(0, pages[i].object.find(' '));
        const std::string dict =
            testing::runProgram({"qpdf", "--show-object=" + object, pdf.path()}).output;
        EXPECT_EQ(dict.find("/Font <<") != std::string::npos, expected[i].font) << dict;
        EXPECT_EQ(dict.find("/ExtGState <<") != std::string::npos, expected[i].state) << dict;
        EXPECT_NE(dict.find("/ProcSet"), std::string::npos) << dict;
    }
    std::multiset<int> counts;
    for (const auto& [image, n] : uses)
        counts.insert(n);
    // Each page's own picture is named once and the shared one three times. A page that listed the
    // whole document's pictures would break both this and the count of two above.
    EXPECT_EQ(counts, (std::multiset<int>{1, 1, 1, 3}));
    // Every page still shows what it drew.
    EXPECT_EQ(pdf.text(1).substr(0, 4), "page");
    EXPECT_EQ(pdf.text(3).substr(0, 4), "page");
}

TEST(OptCanvas, LongDocumentsKeepEveryPageInItsPlace)
{
    // Counts around the nodes of 128 pages that long documents hang their pages from; the
    // last with a blank page turned at a node's start, which is left out.
    for (int count : {128, 129, 300}) {
        OptCanvas c;
        for (int page = 1; page <= count; ++page) {
            c.setFont("Helvetica", 10);
            c.drawString(10, 100, "page" + std::to_string(page));
            c.showPage();
        }
        PdfFile pdf(c.getpdfdata());
        const testing::Decoded check = pdf.check();
        EXPECT_EQ(check.status, 0) << count << check.output;
        ASSERT_EQ(pdf.pageCount(), count);
        // With 128 pages to a node, these are the first and last page of the first node, the first
        // pages of the second and third, and the last page of the longest document.
        for (int page : {1, 128, 129, 257, 300}) {
            if (page <= count) {
                // Cut to the expected length, since the extracted text goes on after the drawn
                // word.
                EXPECT_EQ(pdf.text(page).substr(0, 4 + std::to_string(page).size()),
                          "page" + std::to_string(page))
                    << count;
            }
        }
    }
}

TEST(OptCanvas, GreyAndColourPicturesKeepTheirOwnColourSpace)
{
    // Grey with alpha: black, then transparent. Colour without alpha: blue, then white.
    image::Raster greyAlpha(2, 1, image::PixelMode::LA);
    // A pixel is a grey byte and an alpha byte. Only the first alpha is set; the rest of the
    // raster stays zero, which makes the second pixel transparent.
    greyAlpha.row(0)[1] = 255;
    image::Raster colour(2, 1, image::PixelMode::RGB);
    const unsigned char rgb[] = {0, 0, 255, 255, 255, 255};
    std::copy(std::begin(rgb), std::end(rgb), colour.row(0));
    OptCanvas c;
    c.setFillColorRGB(1, 0, 0);
    c.rect(0, 0, 400, 400, false, true);
    c.drawImage(Image::fromPixels(greyAlpha), 0, 0, {.width = 200, .height = 100});
    c.drawImage(Image::fromFile(image::writePng(colour)), 0, 200, {.width = 200, .height = 100});
    PdfFile pdf(c.getpdfdata());
    ASSERT_EQ(pdf.check().status, 0);
    const std::string raw = base::readFile(pdf.path());
    // The search text relies on the order of the keys in the dictionary: a mask directly after the
    // bit depth for the grey picture, and the filter directly after it for the colour one, which
    // has no mask.
    EXPECT_EQ(count(raw, "/ColorSpace /DeviceGray /BitsPerComponent 8 /SMask"), 1) << raw;
    EXPECT_EQ(count(raw, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter"), 1) << raw;
    EXPECT_EQ(count(raw, "/SMask"), 1);
    const std::string png = pdf.render(1);
    const auto ink = testing::pixelAt(png, 50, 841 - 50);
    const auto through = testing::pixelAt(png, 150, 841 - 50);
    EXPECT_EQ(ink.r + ink.g + ink.b, 0);
    EXPECT_EQ(through.r, 255); // the red below shows through
    EXPECT_EQ(through.g, 0);
    const auto blue = testing::pixelAt(png, 50, 841 - 250);
    const auto white = testing::pixelAt(png, 150, 841 - 250);
    EXPECT_EQ(blue.r + blue.g, 0);
    EXPECT_EQ(blue.b, 255);
    EXPECT_EQ(white.r + white.g + white.b, 3 * 255);
    // One-bit rasters are not taken as pixels; they go through fromStencil(). A raster without any
    // pixels is refused too.
    EXPECT_THROW(Image::fromPixels(image::Raster(8, 1, image::PixelMode::One)), base::ValueError);
    EXPECT_THROW(Image::fromPixels(image::Raster()), base::ValueError);
}

TEST(OptCanvas, AStencilLooksLikeItsPictureInOneColour)
{
    // A checkerboard of 4 x 4 pixels, its black squares green: once as a stencil, once as the
    // RGBA picture of the same look, side by side over a red ground, then the stencil without
    // its mask. Each square of the two halves shows the same colour.
    image::Raster bits(4, 4, image::PixelMode::One);
    image::Raster rgba(4, 4, image::PixelMode::RGBA);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Even squares get full green and full alpha in the RGBA picture and leave their
            // stencil bit clear. A clear bit is painted and a set bit is left out. The leftmost
            // pixel is the top bit, so the first row of the stencil is 0x50, with bits 1 and 3
            // set.
            if ((x + y) % 2 == 0)
                rgba.row(y)[4 * x + 1] = rgba.row(y)[4 * x + 3] = 255;
            else
                bits.row(y)[0] |= static_cast<std::uint8_t>(0x80u >> x);
        }
    OptCanvas c;
    c.setFillColorRGB(1, 0, 0);
    c.rect(0, 400, 400, 200, false, true);
    const Image stencil = Image::fromStencil(bits, 0, 255, 0);
    c.drawImage(stencil, 0, 400, {.width = 200, .height = 200});
    c.drawImage(Image::fromPixels(rgba), 200, 400, {.width = 200, .height = 200});
    c.drawImage(stencil, 0, 100, {.width = 200, .height = 200, .mask = false});
    c.rect(300, 100, 50, 50, false, true); // still in the canvas's red
    PdfFile pdf(c.getpdfdata());
    ASSERT_EQ(pdf.check().status, 0);
    // Drawing without the mask must not store the stencil as a second image mask.
    EXPECT_EQ(count(base::readFile(pdf.path()), "/ImageMask true"), 1);
    const testing::Picture page(pdf.render(1));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // The middle of each square of 50 points. Picture row 0 is the top one, so y = 0 reads
            // at height 575, 25 below the upper edge at 600.
            const int px = 25 + 50 * x, py = 841 - 575 + 50 * y;
            const auto a = page.at(px, py), b = page.at(px + 200, py);
            const bool painted = (x + y) % 2 == 0;
            EXPECT_EQ(a.r, painted ? 0 : 255) << x << ", " << y;
            EXPECT_EQ(a.g, painted ? 255 : 0) << x << ", " << y;
            EXPECT_EQ(std::tie(a.r, a.g, a.b), std::tie(b.r, b.g, b.b)) << x << ", " << y;
            // The unmasked picture sits 300 points lower. Its unpainted squares are black, where
            // the masked one lets the red ground through.
            const auto unmasked = page.at(px, py + 300); // the colour on black
            EXPECT_EQ(unmasked.g, painted ? 255 : 0) << x << ", " << y;
            EXPECT_EQ(unmasked.r + unmasked.b, 0) << x << ", " << y;
        }
    // An image mask is painted in the current fill colour, so drawing the stencil has to put the
    // canvas's own red back afterwards.
    const auto after = page.at(325, 841 - 125);
    EXPECT_EQ(after.r, 255);
    EXPECT_EQ(after.g, 0);
    EXPECT_THROW(Image::fromStencil(rgba, 0, 0, 0), base::ValueError);
}

TEST(OptCanvas, JpegIsPassedThrough)
{
    OptCanvas src;
    src.setFillColorRGB(0, 0.5, 0);
    src.rect(0, 0, 600, 900, false, true);
    PdfFile green(src.getpdfdata());
    testing::TempDir dir;
    // The JPEG is made from a rendered page, which avoids keeping a picture file beside the test.
    ASSERT_EQ(testing::runProgram(
                  {"pdftoppm", "-jpeg", "-r", "10", "-singlefile", green.path(), dir / "g"})
                  .status,
              0);
    const std::string jpeg = base::readFile(dir / "g.jpg");
    const Image img = Image::fromFile(jpeg);
    OptCanvas c;
    c.drawImage(img, 0, 0, {.width = 100, .height = 100});
    PdfFile pdf(c.getpdfdata());
    ASSERT_EQ(pdf.check().status, 0);
    const std::string raw = base::readFile(pdf.path());
    EXPECT_NE(raw.find("/DCTDecode"), std::string::npos);
    // The whole file must appear byte for byte: it is neither decoded and packed again nor put
    // through a second filter.
    EXPECT_NE(raw.find(jpeg), std::string::npos);
    const auto px = testing::pixelAt(pdf.render(1), 50, 841 - 50);
    // JPEG loses a little colour, so the limits leave room around the half green.
    EXPECT_LT(px.r, 20);
    EXPECT_GT(px.g, 100);
    EXPECT_THROW(Image::fromFile("GIF89a"), base::ValueError);
}

TEST(OptCanvas, PathsClipsDashesAndAlpha)
{
    OptCanvas c;
    c.saveState();
    Path clip = c.beginPath();
    clip.rect(0, 0, 100, 100);
    c.clipPath(clip);
    c.setFillColorRGB(0, 0, 0);
    c.rect(0, 0, 300, 300, false, true);
    c.restoreState();
    c.setFillAlpha(0.5);
    Path p = c.beginPath();
    p.moveTo(200, 200);
    p.curveTo(250, 300, 300, 300, 350, 200);
    p.close();
    c.drawPath(p, false, true, FillRule::EvenOdd);
    c.setDash({3, 2});
    c.setLineCap(1);
    c.setLineJoin(2);
    c.line(0, 400, 300, 400);
    EXPECT_THROW(c.setLineCap(3), base::ValueError);
    // A refused number leaves nothing half written on the page.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The number has to be checked before the first operator is written.
    EXPECT_THROW(c.rect(0, 0, nan, 1), base::ValueError);
    EXPECT_THROW(c.drawString(nan, 0, "x"), base::ValueError);
    EXPECT_THROW(p.lineTo(1, nan), base::ValueError);
    PdfFile pdf(c.getpdfdata());
    const std::string content = pdf.pageContents().at(0);
    // The content still ends with the dashed line drawn before the refused calls, so none of them
    // left even a part of itself.
    EXPECT_EQ(content.substr(content.size() - 4), "l\nS\n") << content;
    ASSERT_EQ(pdf.check().status, 0);
    const std::string png = pdf.render(1);
    EXPECT_EQ(testing::pixelAt(png, 50, 841 - 50).r, 0);     // inside the clip
    EXPECT_EQ(testing::pixelAt(png, 150, 841 - 150).r, 255); // outside it
    // The curve's top is at (275, 275), so this point lies inside the shape. Half of white's 255
    // is left, about 128.
    const auto half = testing::pixelAt(png, 275, 841 - 230);
    EXPECT_NEAR(half.r, 128, 8); // half transparent black
}

TEST(OptCanvas, StartUpPatchSetsFontFolderAndProducer)
{
    const base::Config config = base::Config::load("conf/default.json");
    // Must run before the canvas is made, which takes its producer from these settings. The
    // configuration path is relative, so the test needs a working directory that has conf/ in it.
    RLPatch(config);
    const auto path = font::fontSearchPath();
    EXPECT_NE(std::find(path.begin(), path.end(), "fonts"), path.end());
    EXPECT_EQ(pdfMeta().producer, "DRAVO " + config.buildVersion());
    OptCanvas c;
    PdfFile pdf(c.getpdfdata());
    const auto info = testing::runProgram({"pdfinfo", pdf.path()}).output;
    EXPECT_NE(info.find("DRAVO " + config.buildVersion()), std::string::npos) << info;
}

TEST(PageFormats, FixedFormatsAndLabelTypes)
{
    base::Json types = base::Json::object();
    types["Tag"] = base::Json(base::JsonObject{
        {"x", 50.0}, {"y", 30.0}, {"resolution", 203}, {"displayName", "Shelf tag"}});
    const PageFormats f(types);
    ASSERT_NE(f.find("Tag"), nullptr);
    // Label sizes are in millimetres and are cut to whole points: 50 / 25.4 * 72 = 141.7 gives
    // 141, and 30 gives 85.
    EXPECT_EQ(f.find("Tag")->x, 141);
    EXPECT_EQ(f.find("Tag")->y, 85);
    EXPECT_EQ(f.find("Tag")->resolution, 203);
    EXPECT_EQ(f.find("PortraitA4")->y, 842);
    EXPECT_EQ(f.find("LandscapeLetter")->x, 792);
    EXPECT_EQ(f.find("ESL28")->resolution, 72);
    EXPECT_EQ(f.find("nothing"), nullptr);
    // One label type and nine fixed formats, with the label type in front.
    ASSERT_EQ(f.formatList().size(), 10u);
    EXPECT_EQ(f.formatList().front().second, "Shelf tag");
    EXPECT_EQ(f.formatList()[1].first, "PortraitLetter");
    EXPECT_EQ(f.formatList().back().second, "Specified in pt");
    // A size may also come as a pair, with the resolution inside "convert": 100 millimetres are
    // 283.5 points, cut to 283.
    types["Sized"] = base::Json(
        base::JsonObject{{"size", base::Json(base::JsonArray{100, 50})},
                         {"convert", base::Json(base::JsonObject{{"resolution", 300}})}});
    types["PrinterOnly"] = base::Json(base::JsonObject{{"printerParms", "^XA"}});
    const PageFormats more(types);
    EXPECT_EQ(more.find("Sized")->x, 283);
    EXPECT_EQ(more.find("Sized")->resolution, 300);
    // A type without any size cannot be a page format, so it is left out of the lookup and the
    // list.
    EXPECT_EQ(more.find("PrinterOnly"), nullptr);
    EXPECT_EQ(more.formatList().size(), 11u);
}

} // namespace
} // namespace dravo::pdf
