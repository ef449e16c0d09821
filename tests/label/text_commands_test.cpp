// The font control, the text field and the overlay marker, drawn on a label of 72 dots per inch
// (one printer dot is one point, so positions land on the figures of the stored boxes) and
// read back from the PDF with pdftotext and qpdf.
#include "base/config.h"
#include "base/error.h"
#include "base/format.h"
#include "base/text.h"
#include "command_sheet.h"
#include "font/font.h"
#include "font/font_catalogue.h"
#include "label/text/field_command.h"
#include "label/text/font_control.h"
#include "label/text/overlay_command.h"
#include "support/pdf_tools.h"

#include <gtest/gtest.h>
#include <memory>
#include <tuple>
#include <utility>

namespace dravo::label {
namespace {

using base::Json;
using base::JsonObject;
using base::parseJson;
using testing::CommandSheet;
using testing::PdfFile;

std::string
fieldEntry(const std::string& value, const std::string& form = "",
           const std::string& position = R"({"top": 20, "left": 10, "width": 50, "height": 40})")
{
    return base::format(
        R"({{"type": "field", "position": {}, "form": {{"data": {{"type": "static", "value": {}}}{}}}}})",
        position, base::toJson(Json(value)), form.empty() ? "" : ", " + form);
}

// The sizes of the "Tf" operators of a content stream, in order.
std::vector<double> fontSizes(const std::string& content)
{
    std::vector<double> out;
    for (std::size_t at = 0; (at = content.find(" Tf", at)) != std::string::npos; ++at) {
        const std::size_t start = content.rfind(' ', at - 1) + 1;
        out.push_back(std::stod(content.substr(start, at - start)));
    }
    return out;
}

int strokes(const std::string& content)
{
    int n = 0;
    for (std::size_t at = 0; (at = content.find(" l\n", at)) != std::string::npos; ++at)
        ++n;
    return n;
}

// An export that remembers what it was given.
class RecordingTarget : public form::SaveTarget {
public:
    std::string save(const std::string& id, const std::string& info,
                     const std::string& extension) override
    {
        saved.push_back({id, info, extension});
        return id;
    }
    void saveGraphic(const std::string& reference) override
    {
        ADD_FAILURE() << "a text command saved the graphic " << reference;
    }
    std::vector<std::vector<std::string>> saved;
};

TEST(FontControl, SelectsTheStoredFontOrHelveticaAtTheStoredSize)
{
    CommandSheet sheet(300, 150, {}, 72);
    Label& canvas = sheet.canvas();
    auto& defaults = sheet.add<FieldCommand>(fieldEntry("x"));
    defaults.useFont(canvas);
    EXPECT_EQ(canvas._fontname(), "Helvetica");
    EXPECT_EQ(canvas._fontsize(), 60);

    auto& courier =
        sheet.add<FieldCommand>(fieldEntry("x", R"("font": "Courier", "fontSize": " 12.5")"));
    courier.useFont(canvas);
    EXPECT_EQ(canvas._fontname(), "Courier");
    EXPECT_EQ(canvas._fontsize(), 12.5);

    // An uploaded font that cannot be read leaves the design loadable and prints in Helvetica.
    auto& missing =
        sheet.add<FieldCommand>(fieldEntry("x", R"("font": "no-such-upload", "fontSize": "9")"));
    EXPECT_EQ(font::findFont("no-such-upload"), nullptr);
    missing.useFont(canvas);
    EXPECT_EQ(canvas._fontname(), "Helvetica");
    EXPECT_EQ(canvas._fontsize(), 9);

    for (const char* size : {"", "abc", "12,5", "inf", "nan"}) {
        auto& bad =
            sheet.add<FieldCommand>(fieldEntry("x", base::format(R"("fontSize": "{}")", size)));
        EXPECT_THROW(bad.useFont(canvas), base::ValueError) << size;
    }
}

TEST(FontControl, LoadsTheFontOnlyWhenRestoredForACanvas)
{
    const base::Config config = base::Config::load("conf/default.json");
    font::FontCatalogue catalogue(config);
    ASSERT_TRUE(catalogue.fontPath.contains("DejaVu Sans"));
    CommandForms forms;
    const Json entry = parseJson(fieldEntry("x", R"("font": "DejaVu Sans")"));

    FieldCommand editor(forms);
    editor.restore(entry, LabelSize{300, 150});
    EXPECT_FALSE(catalogue.isLoaded("DejaVu Sans"));

    auto canvas = Label::make<Label>(catalogue);
    FieldCommand printed(forms);
    printed.restore(*canvas, entry);
    EXPECT_TRUE(catalogue.isLoaded("DejaVu Sans"));
}

TEST(FontControl, ExportsOnlyUploadedFonts)
{
    CommandSheet sheet(300, 150, {}, 72);
    RecordingTarget target;
    sheet.add<FieldCommand>(fieldEntry("x")).save(target);
    sheet.add<FieldCommand>(fieldEntry("x", R"("font": "Times-Roman")")).save(target);
    EXPECT_TRUE(target.saved.empty());
    sheet.add<FieldCommand>(fieldEntry("x", R"("font": "7f3a")")).save(target);
    EXPECT_EQ(target.saved, (std::vector<std::vector<std::string>>{{"7f3a", "Font", ".ttf"}}));
}

TEST(FontControl, TheWizardShowsTheFontAndTheLargestSize)
{
    CommandSheet sheet(300, 150, {}, 72);
    const form::FormClass& c = sheet.forms().of<FieldCommand>();
    std::vector<std::string> names, onWizard;
    for (const auto& [name, field] : c.fields())
        names.push_back(name);
    // The editor shows the colour before the font, and the text field's own setting last.
    const std::vector<std::string> tail(names.end() - 9, names.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"direction", "color", "font", "fontsize_set", "minFontSize",
                                        "fontSize", "underline", "align", "markupUsed"}));
    for (const auto& [name, field] : c.fields()) {
        const Json& tab = field->tab();
        if (tab.isArray() && tab.size() > 1 && tab[1] == Json("wizardGeneral"))
            onWizard.push_back(name);
    }
    EXPECT_EQ(onWizard,
              (std::vector<std::string>{"data", "color", "font", "fontsize_set", "fontSize"}));
    // The font's choices are the catalogue's names, shown as they are.
    const JsonObject& font = c.field("font")->input();
    EXPECT_EQ(font.find("options")->members().begin()->first, "Courier");
    EXPECT_FALSE(font.contains("optionsOri"));
}

TEST(FieldCommand, FitsItsValueIntoTheStoredBox)
{
    // On a label of 300 × 150 points the box of top 20, left 10, width 50 and height 40 percent
    // runs from x 30 to 180 and from y 60 to 120. One line at 60 points needs 72 of height:
    // the text shrinks to 60 / 72 × 60 = 50 points, and "SW" leaves it at the box's corner.
    CommandSheet sheet(300, 150, {}, 72);
    sheet.add<FieldCommand>(fieldEntry("0", R"("align": "SW")"));
    PdfFile pdf(sheet.pdf());
    const auto words = pdf.words();
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].text, "0");
    EXPECT_NEAR(words[0].xMin, 30, 1e-3);
    EXPECT_EQ(fontSizes(pdf.pageContents().at(0)), std::vector<double>{50});
}

TEST(FieldCommand, DrawsMarkupOnlyWhenAskedTo)
{
    const auto drawn = [](const std::string& value, const std::string& form) {
        CommandSheet sheet(300, 150, {}, 72);
        sheet.add<FieldCommand>(fieldEntry(value, form));
        PdfFile pdf(sheet.pdf());
        return std::tuple{pdf.text(), pdf.pageContents().at(0), pdf.fonts()};
    };
    EXPECT_EQ(std::get<0>(drawn("<bold>a</bold>", "")), "<bold>a</bold>\n\n\f");
    // Markup can add underlining, not take it away: both runs are underlined.
    const auto [text, content, fonts] =
        drawn("a<bold>b</bold>", R"("markupUsed": "YES", "underline": "YES")");
    EXPECT_EQ(text, "ab\n\n\f");
    EXPECT_EQ(strokes(content), 2);
    EXPECT_NE(fonts.find("Helvetica-Bold"), std::string::npos);

    // Nothing at all for an empty value or markup around nothing; not even a font.
    for (const auto& [value, form] : {std::pair{"", ""},
                                      {"", R"("markupUsed": "YES")"},
                                      {"<bold></bold>", R"("markupUsed": "YES")"}})
        EXPECT_EQ(fontSizes(std::get<1>(drawn(value, form))), std::vector<double>{}) << value;
}

TEST(FieldCommand, RefusesWhatOneLineCannotHold)
{
    const auto print = [](const std::string& value, const std::string& form) {
        CommandSheet sheet(300, 150, {}, 72);
        sheet.add<FieldCommand>(fieldEntry(value, form));
        sheet.draw();
    };
    EXPECT_THROW(print("a<para>b</para>", R"("markupUsed": "YES")"), base::ValueError);
    EXPECT_THROW(print("a & b", R"("markupUsed": "YES")"), base::ParseError);
    EXPECT_THROW(print("a", R"("minFontSize": "small")"), base::ValueError);
    EXPECT_NO_THROW(print("", R"("minFontSize": "small")"));
}

std::string overlayEntry(const std::string& form = "")
{
    return base::format(
        R"({{"type": "overlay", "position": {{"top": 10, "left": 20, "width": 50, "height": 30}},
             "form": {{{}}}}})",
        form);
}

TEST(OverlayCommand, RecordsItsBoxInTheLabelsMetadata)
{
    CommandSheet sheet(200, 100, {}, 72);
    sheet.add<OverlayCommand>(overlayEntry());
    sheet.add<OverlayCommand>(
        overlayEntry(R"("source": "price", "color": "FF0000", "fontSize": 14)"));
    sheet.canvas().labelMeta =
        std::make_shared<JsonObject>(JsonObject{{"overlays", base::JsonArray{Json("kept")}}});
    sheet.draw();
    EXPECT_EQ(Json(*sheet.canvas().labelMeta), parseJson(R"({"overlays": ["kept",
        {"source": "", "pos": [40.0, 90.0, 140.0, 60.0], "color": "000000", "fontSize": "10"},
        {"source": "price", "pos": [40.0, 90.0, 140.0, 60.0], "color": "FF0000",
         "fontSize": 14}]})"));

    // The first marker makes the list; a label without metadata gets none.
    sheet.canvas().labelMeta = std::make_shared<JsonObject>(JsonObject{{"address", "00:12"}});
    sheet.draw();
    EXPECT_EQ(sheet.canvas().labelMeta->find("overlays")->size(), 2u);
    sheet.canvas().labelMeta.reset();
    EXPECT_NO_THROW(sheet.draw());
}

TEST(OverlayCommand, LeavesThePageAsItWas)
{
    const auto page = [](bool withOverlay) {
        CommandSheet sheet(200, 100, {}, 72);
        sheet.canvas().labelMeta = std::make_shared<JsonObject>(JsonObject{});
        sheet.add<FieldCommand>(fieldEntry("A"));
        if (withOverlay)
            sheet.add<OverlayCommand>(overlayEntry());
        return PdfFile(sheet.pdf()).pageContents().at(0);
    };
    EXPECT_EQ(page(true), page(false));
}

} // namespace
} // namespace dravo::label
