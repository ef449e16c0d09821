/*
 * Loads fonts installed on the machine, draws with them on a canvas and reads the finished PDF
 * back, so names, widths and extracted text are judged from outside. A font goes from its file
 * bytes through registerFont into a registry that canvases share and search by name, so it has to
 * be registered before setFont. The tests register under different names to stay out of each
 * other's way. The last one works on the registry itself.
 */
#include "base/config.h"
#include "base/error.h"
#include "base/text.h"
#include "font/cid_font.h"
#include "font/embedded_font.h"
#include "font/text_form.h"
#include "pdf/opt_canvas.h"
#include "support/pdf_tools.h"

#include <gtest/gtest.h>

namespace dravo::font {
namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kUnifont = "/usr/share/fonts/opentype/unifont/unifont.otf";

// Turns text in reading order into the order and letter shapes in which it is drawn; going through
// UTF-32 lets displayForm work on whole code points.
std::string display(std::string_view utf8)
{
    return base::toUtf8(displayForm(base::toUtf32(utf8)));
}

TEST(EmbeddedFont, ReadsNamesAndMetrics)
{
    const auto f = EmbeddedFont::load("Body", base::readFile(kDejaVu));
    EXPECT_EQ(f->names().fullName, "DejaVu Sans");
    EXPECT_EQ(f->names().family, "DejaVu Sans");
    EXPECT_FALSE(f->names().bold);
    EXPECT_FALSE(f->cff());
    EXPECT_TRUE(f->hasGlyph(U'Ω'));
    EXPECT_FALSE(f->hasGlyph(U'\u4E00'));
    // Metrics count thousandths of the font size: an ascent of 760 would be 7.6 points at size 10,
    // hence the division by 100 below.
    EXPECT_GT(f->ascent(), 700);
    EXPECT_LT(f->descent(), 0);
    // Plain advance widths: "AV" is the sum of its two letters, no kerning.
    EXPECT_DOUBLE_EQ(f->stringWidth("AV", 10), (f->advance(U'A') + f->advance(U'V')) / 100.0);
    const auto bold = readFaceNames(
        base::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf"));
    EXPECT_EQ(bold.fullName, "DejaVu Sans Condensed Bold");
    EXPECT_EQ(bold.family, "DejaVu Sans Condensed");
    EXPECT_TRUE(bold.bold);
    EXPECT_THROW(EmbeddedFont::load("x", "not a font"), base::ValueError);
}

TEST(EmbeddedFont, SubsetsAreEmbeddedAndTheirTextIsReadBack)
{
    const std::string file = base::readFile(kDejaVu);
    registerFont(EmbeddedFont::load("Body Text", file));
    registerFont(EmbeddedFont::load("Fallback", base::readFile(kUnifont)));
    pdf::OptCanvas c({.pageCompression = true});
    c.setFont("Body Text", 16);
    c.drawString(40, 760, "Latin Größe 12,50 €");
    c.drawString(40, 730, "Ελληνικά");
    // Right-to-left lines are handed over in drawing order but looked up below in reading order,
    // so the PDF must carry enough to lead the drawn shapes back to their letters.
    c.drawString(40, 700, display("שלום עולם"));
    c.drawString(40, 670, display("مرحبا بالعالم"));
    c.setFont("Fallback", 16);
    c.drawString(40, 640, "Unifont Ωμέγα");
    testing::PdfFile pdf(c.getpdfdata());
    ASSERT_EQ(pdf.check().status, 0) << pdf.check().output;
    const std::string text = pdf.text();
    for (const char* expected :
         {"Latin Größe 12,50 €", "Ελληνικά", "שלום עולם", "مرحبا بالعالم", "Unifont Ωμέγα"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    const std::string fonts = pdf.fonts();
    EXPECT_NE(fonts.find("CID TrueType"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("CID Type 0C"), std::string::npos) << fonts;
    // Both fonts are subsets ("ABCDEF+Name", "sub yes") and the file is far below the fonts.
    EXPECT_EQ(std::count(fonts.begin(), fonts.end(), '+'), 2) << fonts;
    EXPECT_LT(base::readFile(pdf.path()).size(), file.size() / 4);
    EXPECT_EQ(testing::runProgram({"pdffonts", pdf.path()}).status, 0);
}

TEST(EmbeddedFont, CidFontsAreNamedNotEmbedded)
{
    const auto f = CidFont::make("HeiseiMin-W3");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->encoding(), "UniJIS-UCS2-H");
    // At size 10 the Latin letter takes half a width, 5, and the ideograph a full one, 10.
    EXPECT_DOUBLE_EQ(f->stringWidth("a日", 10), 15);
    // UCS-2 codes have 16 bits: U+FFFD still fits, while U+20000 would need a surrogate pair and
    // so counts as absent.
    EXPECT_TRUE(f->hasGlyph(U'\uFFFD'));
    EXPECT_FALSE(f->hasGlyph(U'\U00020000'));
    EXPECT_EQ(CidFont::make("Nope"), nullptr);
    registerFont(f);
    pdf::OptCanvas c;
    c.setFont("HeiseiMin-W3", 12);
    c.drawString(10, 10, "日本");
    testing::PdfFile pdf(c.getpdfdata());
    ASSERT_EQ(pdf.check().status, 0);
    const std::string fonts = pdf.fonts();
    EXPECT_NE(fonts.find("HeiseiMin-W3"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find(" no "), std::string::npos) << fonts;
}

TEST(EmbeddedFont, FontNamesAreEscapedInThePdf)
{
    registerFont(EmbeddedFont::load("Odd (Name)/x", base::readFile(kDejaVu)));
    pdf::OptCanvas c;
    c.setFont("Odd (Name)/x", 12);
    c.drawString(10, 10, "escaped");
    testing::PdfFile pdf(c.getpdfdata());
    ASSERT_EQ(pdf.check().status, 0) << pdf.check().output;
    EXPECT_NE(pdf.text().find("escaped"), std::string::npos);
    // In a PDF name the blank becomes #20, the brackets #28 and #29 and the slash #2F; written raw
    // they would end the name early. pdffonts must then show the plain name again.
    EXPECT_NE(base::readFile(pdf.path()).find("+Odd#20#28Name#29#2Fx "), std::string::npos);
    EXPECT_NE(pdf.fonts().find("+Odd (Name)/x"), std::string::npos) << pdf.fonts();
}

TEST(FontRegistry, AReplaceableFontIsKeptUnderItsContent)
{
    const std::string sans = base::readFile(kDejaVu);
    const std::string mono = base::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
    // Held to the end of the test, as a document would hold it. The comparisons below are of
    // handles, so equal means the very same font object.
    const auto first = registerFontContent("replaced-font", sans);
    // The same content again is the same font, not a second load.
    EXPECT_EQ(registerFontContent("replaced-font", sans), first);
    EXPECT_EQ(findFont("replaced-font"), first);
    // A new file under the name is what the name gives from now on.
    const auto second = registerFontContent("replaced-font", mono);
    EXPECT_NE(second, first);
    EXPECT_EQ(findFont("replaced-font"), second);
    EXPECT_NE(first->stringWidth("iii", 10), second->stringWidth("iii", 10));
    // Back to the first file while a document still draws with it: that very font again.
    EXPECT_EQ(registerFontContent("replaced-font", sans), first);
    EXPECT_EQ(findFont("replaced-font"), first);
    // A file that is no font changes nothing.
    EXPECT_THROW(registerFontContent("replaced-font", "no font"), base::ValueError);
    EXPECT_EQ(findFont("replaced-font"), first);

    // A canvas keeps the version it was given while the registry moves on.
    pdf::OptCanvas kept, fresh;
    // The registry answers with first at this point, so getting second shows that a kept font goes
    // before the registry. Measuring must follow the same order, or widths of one version would be
    // applied to glyphs of the other.
    kept.keepFont(second);
    EXPECT_EQ(kept.findFont("replaced-font"), second);
    EXPECT_EQ(fresh.findFont("replaced-font"), first);
    EXPECT_DOUBLE_EQ(kept.stringWidth("iii", "replaced-font", 10), second->stringWidth("iii", 10));
    EXPECT_DOUBLE_EQ(kept.ascentDescent("replaced-font", 10).first, second->ascent() / 100);
}

} // namespace
} // namespace dravo::font
