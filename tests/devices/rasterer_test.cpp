#include "base/error.h"
#include "devices/local/rasterer.h"
#include "fake_spooler.h"
#include "support/pdf_tools.h"
#include "support/prbuf.h"
#include "support/sample_pdf.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace dravo::devices {
namespace {

/// A queue without a driver of its own: the printer file receives the spool PDF itself, or,
/// with `unreadable`, nothing that can be opened.
class FilingSpooler : public testing::FakeSpooler {
public:
    void printToFile(const SpoolJob& job, const std::string& fileName) override
    {
        FakeSpooler::printToFile(job, fileName);
        if (unreadable)
            std::filesystem::remove(fileName);
        else
            std::ofstream(fileName, std::ios::binary) << *job.pdf;
    }
    bool unreadable = false;
};

// Printer files land in a folder of the test's own.
class RastererTest : public ::testing::Test {
protected:
    RastererTest() { ::setenv("TMPDIR", temp.path().c_str(), 1); }
    ~RastererTest() override { ::unsetenv("TMPDIR"); }

    std::vector<std::filesystem::path> printerFiles() const
    {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
            if (entry.path().extension() == ".prn")
                found.push_back(entry.path());
        return found;
    }

    testing::TempDir temp;
    FilingSpooler spooler;
    const std::string marked = testing::samplePdf({testing::markedPage()});
};

bool darkAt(const image::PixelValues& p, int x, int y)
{
    return p.values[static_cast<std::size_t>(y) * p.width + x] == 0;
}

TEST_F(RastererTest, APrintStreamIsTheDriversFileOfThePageTurnedAcross)
{
    spooler.add("Office", 300, 300, testing::a4());
    Rasterer rasterer(marked, 300, "Office", spooler);
    const std::optional<std::string> stream = rasterer.getPrintStream(1, 90);
    ASSERT_TRUE(stream);
    ASSERT_EQ(spooler.filed.size(), 1u);
    EXPECT_EQ(*stream, *spooler.filed[0].second.pdf);
    EXPECT_EQ(spooler.filed[0].second.title, "");
    const auto files = printerFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].string(), spooler.filed[0].first);

    // 200 x 100 points at 300 dpi, a quarter turn clockwise: a box of 100 x 200 points at
    // the sheet's corner, the large mark at its top right and the small one at its bottom
    // right.
    const testing::PdfFile file(*stream);
    const testing::Picture sheet(file.render(1, 72));
    EXPECT_TRUE(sheet.dark(90, 20));
    EXPECT_TRUE(sheet.dark(95, 190));
    EXPECT_FALSE(sheet.dark(20, 10));
    EXPECT_FALSE(sheet.dark(50, 100));

    rasterer.getPrintStream();
    EXPECT_EQ(printerFiles().size(), 2u); // every call leaves its file
}

TEST_F(RastererTest, AFileThatCannotBeReadGivesNothingAfterItsAttempts)
{
    spooler.add("Office", 300, 300, testing::a4());
    spooler.unreadable = true;
    Rasterer rasterer(marked, 300, "Office", spooler);
    EXPECT_EQ(rasterer.getPrintStream(1, 0, 3, std::chrono::milliseconds(1)), std::nullopt);
}

TEST_F(RastererTest, RunLengthDataOfThePageAtItsResolution)
{
    Rasterer letter(testing::samplePdf({{612, 792, "", ""}}), 203);
    const std::string stream = letter.getRll();
    EXPECT_EQ(stream.substr(0, 6), std::string("@\x02\x06\xBD\x08\xB9", 6)); // 1725 x 2233

    Rasterer rasterer(marked, 72);
    const image::PixelValues plain = testing::decodePrbuf(rasterer.getRll());
    ASSERT_EQ(plain.width, 200);
    EXPECT_TRUE(darkAt(plain, 20, 10));
    EXPECT_TRUE(darkAt(plain, 190, 5));
    EXPECT_FALSE(darkAt(plain, 100, 50));

    const image::PixelValues turned = testing::decodePrbuf(rasterer.getRll(1, 90));
    ASSERT_EQ(turned.width, 100);
    ASSERT_EQ(turned.height, 200);
    EXPECT_TRUE(darkAt(turned, 90, 20));
    EXPECT_TRUE(darkAt(turned, 95, 190));
    EXPECT_FALSE(darkAt(turned, 10, 10));
}

TEST_F(RastererTest, BadDocumentsPagesSizesAndAClosedRastererAreErrors)
{
    EXPECT_THROW(Rasterer("no PDF at all"), base::ValueError);
    Rasterer rasterer(marked);
    EXPECT_THROW(rasterer.getRll(2), base::ValueError);
    EXPECT_THROW(rasterer.getRll(0), base::ValueError);
    EXPECT_THROW(Rasterer(marked, 0).getRll(), base::ValueError);
    EXPECT_THROW(Rasterer(marked, 1'000'000).getRll(), base::ValueError);

    // Without a printer, and after close, the file is made and the call fails.
    EXPECT_THROW(rasterer.getPrintStream(), base::ValueError);
    EXPECT_EQ(printerFiles().size(), 1u);
    spooler.add("Office", 300, 300, testing::a4());
    Rasterer printing(marked, 300, "Office", spooler);
    printing.close();
    printing.close();
    EXPECT_THROW(printing.getRll(), base::ValueError);
    EXPECT_THROW(printing.getPrintStream(), base::ValueError);
    EXPECT_TRUE(spooler.filed.empty());
}

} // namespace
} // namespace dravo::devices
