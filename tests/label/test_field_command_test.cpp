// The test-only field, which prints what a resource reference gives, and the position log, on a
// label of 72 dots per inch read back with pdftotext.
#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "command_sheet.h"
#include "label/description/json_cmd_table.h"
#include "label/description/test_field_command.h"
#include "label/engine_fixture.h"
#include "support/pdf_tools.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace dravo::label {
namespace {

using testing::CommandSheet;

// The reference goes in as raw JSON, so a caller can pass an object or null. The form argument is
// a fragment of further members without a leading comma, which is added here.
std::string testEntry(const std::string& reference, const std::string& form = "")
{
    // Doubled braces are literal ones for the formatter, and the three single pairs take the
    // reference, the comma and the extra members. With "font": "upload-3" the form ends in
    // "fontSize": "20", "font": "upload-3".
    return base::format(
        R"({{"type": "newField", "position": {{"top": 20, "left": 10, "width": 80, "height": 40}},
             "form": {{"bitmap1": {}, "fontSize": "20"{}}}}})",
        reference, form.empty() ? "" : ", " + form);
}

TEST(NewFieldCommand, PrintsTheIdItsReferenceGivesInItsBox)
{
    struct Case {
        const char* reference;
        const char* printed;
    };
    // The second value is looked up in its mapping: v prints as mapped-9, not as v.
    const std::vector<Case> cases{
        {R"({"type": "static", "value": "logo-7"})", "logo-7"},
        {R"({"type": "static", "value": "v", "mapping": {"v": "mapped-9"}})", "mapped-9"},
    };
    for (const Case& c : cases) {
        // A new sheet per case keeps the word count at one. The position is in percent of 200 by
        // 100 points: left 10 gives x 20 and width 80 adds 160, hence 180; top 20 and height 40
        // give 20 and 60.
        CommandSheet sheet(200, 100, {}, 72);
        auto& command = sheet.add<NewFieldCommand>(testEntry(c.reference));
        EXPECT_FALSE(command.isEmpty(sheet.canvas()));
        const std::vector<testing::WordBox> words = testing::PdfFile(sheet.pdf()).words();
        // This has to stop the test on failure, because the lines below read the first word.
        ASSERT_EQ(words.size(), 1u) << c.printed;
        EXPECT_EQ(words[0].text, c.printed);
        // The box runs from 20 to 180 points across and 20 to 60 down from the top.
        EXPECT_GE(words[0].xMin, 20 - 0.5);
        EXPECT_LE(words[0].xMax, 180 + 0.5);
        EXPECT_GE(words[0].yMin, 20 - 0.5);
        EXPECT_LE(words[0].yMax, 60 + 0.5);
    }

    CommandSheet sheet(200, 100, {}, 72);
    auto& empty = sheet.add<NewFieldCommand>(testEntry(R"({"type": "static", "value": ""})"));
    EXPECT_TRUE(empty.isEmpty(sheet.canvas()));
    // The unreadable size must not stop the command from being added; it is refused on printing.
    auto& bad = sheet.add<NewFieldCommand>(
        testEntry(R"({"type": "static", "value": "x"})", R"("minFontSize": "small")"));
    EXPECT_THROW(bad.printOut(sheet.canvas()), base::ValueError);
}

TEST(NewFieldCommand, ExportsItsUploadedFontAndNotItsGraphic)
{
    // Uploads and graphics are recorded in the same list, so a saved graphic would break the
    // comparison at the end.
    struct Export : form::SaveTarget {
        std::vector<std::string> saved;
        std::string save(const std::string& id, const std::string& info,
                         const std::string& extension) override
        {
            saved.push_back(id + "," + info + "," + extension);
            return id;
        }
        void saveGraphic(const std::string& id) override { saved.push_back("graphic:" + id); }
    };
    CommandSheet sheet(200, 100, {}, 72);
    Export walk;
    sheet.add<NewFieldCommand>(testEntry(R"({"type": "static", "value": "logo-7"})")).save(walk);
    sheet
        .add<NewFieldCommand>(
            testEntry(R"({"type": "static", "value": "logo-7"})", R"("font": "upload-3")"))
        .save(walk);
    // One entry for two saved commands: the first names no font and adds nothing.
    EXPECT_EQ(walk.saved, std::vector<std::string>{"upload-3,Font,.ttf"});
}

TEST(NewFieldCommand, NoStoredDesignCanHoldIt)
{
    testing::LabelEngine engine;
    EXPECT_EQ(engine.kinds.find("newField"), nullptr);
    LabelDescription d = engine.description();
    // The stored design is a list with the label first and this entry second. Its type is not
    // among the engine's kinds, so loading ends in a KeyError.
    EXPECT_THROW(d.loadCode({.code = R"([{"type": "#Label"}, )" +
                                     testEntry(R"({"type": "static", "value": "x"})") + "]"}),
                 base::KeyError);
}

TEST(LogPos, WritesTheBoxesAtDebugLevel)
{
    auto captured = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scope(captured);
    CommandSheet sheet(200, 100, {}, 72);
    auto& command = sheet.add<NewFieldCommand>(testEntry("null", R"("name": "price")"));
    command.pos = command.oriPos = Position{10, 20, 110, 0};
    // The two positions now differ in one figure, so the expected line shows which of them is
    // printed where.
    command.pos->x2 = 110.25;

    logPos("moved", command); // the logger's default level writes no debug lines
    EXPECT_TRUE(captured->records().empty());

    base::logger("trylabel").setLevel(base::LogLevel::Debug);
    logPos("moved", command);
    // The level is put back before the assertions, since a failing ASSERT leaves the test at once
    // and the logger would stay at debug level for later tests.
    base::logger("trylabel").setLevel(base::LogLevel::NotSet);
    ASSERT_EQ(captured->records().size(), 1u);
    EXPECT_EQ(captured->records()[0].logger, "trylabel");
    EXPECT_EQ(captured->records()[0].message,
              "moved price pos(10.000000 20.000000 110.250000 0.000000) "
              "oriPos(10.000000 20.000000 110.000000 0.000000)");

    command.pos.reset();
    // The level is back at its default here, so a missing position is refused even when no line
    // would be written.
    EXPECT_THROW(logPos("moved", command), base::ValueError);
}

} // namespace
} // namespace dravo::label
