/*
 * Builds font catalogues from nothing, from file patterns and from a configuration, and reads
 * their public tables. The constructor does the whole scan: a face found in a file or inside a zip
 * goes by its full name into fontList, its place into fontPath, and its family into fontToFamily
 * and the style slots. The scans rely on the DejaVu and Unifont files being installed on the
 * system.
 */
#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "base/zip_reader.h"
#include "font/font_catalogue.h"
#include "support/decoders.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace dravo::font {
namespace {

const std::string kDejaVuDir = "/usr/share/fonts/truetype/dejavu/";

TEST(FontCatalogue, BuiltInEntriesAlone)
{
    const FontCatalogue c(std::vector<std::string>{});
    // Sorted by byte value, which puts HYGothic before HeiseiKakuGo because Y is less than e.
    const std::vector<std::string> expected{
        "Courier",         "Courier-Bold",       "Courier-BoldOblique",   "Courier-Oblique",
        "HYGothic-Medium", "HYSMyeongJo-Medium", "HeiseiKakuGo-W5",       "HeiseiMin-W3",
        "Helvetica",       "Helvetica-Bold",     "Helvetica-BoldOblique", "Helvetica-Oblique",
        "Times-Italic",    "Times-Roman",        "ZapfDingbats"};
    EXPECT_EQ(c.fontList, expected);
    ASSERT_EQ(c.fontPath.size(), 1u);
    EXPECT_EQ(c.fontPath.at("HYGothic-Medium"),
              (FontLocation{"fonts/h2gtrm.zip", std::string("h2gtrm.ttf")}));
    EXPECT_EQ(c.fontToFamily.size(), 20u);
    EXPECT_EQ(c.fontToFamily.at("Times-Roman"), "Times");
    EXPECT_EQ(c.fontMap.size(), 54u);
    EXPECT_EQ(c.fontMap.at("arialbi"), "Helvetica-BoldOblique");
    EXPECT_EQ(c.fontMap.at("DejaVuSansCondensed-Olique"), "DejaVu Sans Condensed Oblique");
    // Listed and loaded are separate: Symbol is loaded but absent from the list above,
    // HeiseiMin-W3 is listed but not loaded.
    EXPECT_TRUE(c.isLoaded("Symbol"));
    EXPECT_FALSE(c.isLoaded("HeiseiMin-W3"));
    EXPECT_EQ(c.reverseIndexMap.at(2), (std::pair<std::string, std::string>{"normal", "italic"}));
}

TEST(FontCatalogue, ScansFontFilesIntoFamilies)
{
    const FontCatalogue c(
        std::vector<std::string>{kDejaVuDir + "DejaVuSans*.ttf", kDejaVuDir + "DejaVuSans.ttf",
                                 "/usr/share/fonts/opentype/unifont/unifont.otf"});
    auto has = [&](const std::string& n) {
        return std::find(c.fontList.begin(), c.fontList.end(), n) != c.fontList.end();
    };
    EXPECT_TRUE(std::is_sorted(c.fontList.begin(), c.fontList.end()));
    EXPECT_TRUE(has("DejaVu Sans"));
    EXPECT_TRUE(has("DejaVu Sans Condensed Bold"));
    // Debian's Unifont calls itself "Unifont": entered under the name the fallback asks for.
    ASSERT_TRUE(has("GNU Unifont"));
    EXPECT_EQ(c.fontPath.at("GNU Unifont").path, "/usr/share/fonts/opentype/unifont/unifont.otf");
    const FamilySlots* sans = c.family("DejaVu Sans");
    ASSERT_NE(sans, nullptr);
    // Slot 0 is the plain face, 1 the bold and 3 the bold slanted one; this agrees with
    // reverseIndexMap in the test above, where 2 stands for normal weight and italic.
    EXPECT_EQ((*sans)[1], "DejaVu Sans Bold");
    EXPECT_EQ((*sans)[3], "DejaVu Sans Bold Oblique");
    const FamilySlots* condensed = c.family("DejaVu Sans Condensed");
    ASSERT_NE(condensed, nullptr);
    EXPECT_EQ((*condensed)[0], "DejaVu Sans Condensed");
    EXPECT_EQ(c.fontToFamily.at("DejaVu Sans Condensed Oblique"), "DejaVu Sans Condensed");
    // The file named by two patterns is entered once, from the first.
    EXPECT_EQ(std::count(c.fontList.begin(), c.fontList.end(), "DejaVu Sans"), 1);
}

TEST(FontCatalogue, SkipsWhatItCannotReadAndGoesOn)
{
    testing::TempDir dir;
    // Writing a file below it makes folder.ttf a directory, which matches the *.ttf pattern but
    // cannot be read as a font.
    dir.write("fonts/folder.ttf/inside", "x");
    dir.write("fonts/broken.zip", "PK not really");
    dir.write("fonts/notes.ttf", "plain text");
    const std::string zip = dir / "fonts/pack.zip";
    // Python writes the archive, so the reader meets a zip made by another program, with one font
    // and one member that is none.
    ASSERT_EQ(testing::runProgram(
                  {"python3", "-c",
                   "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n"
                   "z.write(sys.argv[2], 'mono.ttf')\nz.writestr('readme.txt', 'hello')\n",
                   zip, kDejaVuDir + "DejaVuSansMono.ttf"})
                  .status,
              0);
    // The handler has to be in place before the catalogue is built, because the scan logs its
    // messages from within the constructor.
    auto log = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler scoped(log);
    const FontCatalogue c(std::vector<std::string>{dir / "fonts/*.ttf", dir / "fonts/*.zip"});
    EXPECT_EQ(c.fontPath.at("DejaVu Sans Mono"), (FontLocation{zip, std::string("mono.ttf")}));
    EXPECT_TRUE(log->contains("folder.ttf"));
    EXPECT_TRUE(log->contains("broken.zip"));
    EXPECT_FALSE(log->contains("notes.ttf")); // a file that is no font is skipped silently
    EXPECT_EQ(base::ZipReader(zip).read("readme.txt"), "hello");
    EXPECT_THROW(base::ZipReader(zip).read("missing"), base::KeyError);
    EXPECT_THROW(base::ZipReader(dir / "fonts/broken.zip"), base::ValueError);
}

TEST(FontCatalogue, NeedsTheConfiguredPatterns)
{
    // Missing patterns are an error, while the empty list in the first test is valid and leaves
    // the built-in entries.
    const base::Config none{base::Json::object()};
    EXPECT_THROW(FontCatalogue{none}, base::AttributeError);
    // The path is relative, so the test has to run from the directory that holds conf.
    const base::Config config = base::Config::load("conf/default.json");
    const FontCatalogue c(config);
    EXPECT_TRUE(c.fontPath.contains("DejaVu Sans"));
    EXPECT_TRUE(c.fontPath.contains("GNU Unifont"));
}

} // namespace
} // namespace dravo::font
