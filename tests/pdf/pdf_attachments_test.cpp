/*
 * Embeds files in PDFs and reads them back, crossing this code with independent tools in both
 * directions. withAttachments copies sample pages through a reader into a writer and adds the
 * files; its bytes go either to command line programs or back into PdfFileReader. Other tests look
 * at the raw PDF text or plant hand-written name trees in the catalog. An absent name gives an
 * empty optional, whereas a missing or malformed structure throws.
 */
#include "base/config.h"
#include "base/error.h"
#include "pdf/pdf_file_reader.h"
#include "pdf/pdf_file_writer.h"
#include "support/decoders.h"
#include "support/sample_pdf.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace dravo::pdf {
namespace {

using Names = std::vector<std::string>;

// A copy of the two-page sample with the attachments given, in order.
std::string withAttachments(const std::vector<std::pair<std::string, std::string>>& files)
{
    PdfFileReader source(testing::samplePdf({testing::markedPage(), testing::markedPage()}));
    PdfFileWriter writer;
    // Page indexes start at 0 here. The pages are copied first and the attachments added
    // afterwards.
    for (int i = 0; i < source.getNumPages(); ++i)
        writer.addPage(source, i);
    for (const auto& [name, data] : files)
        writer.addAttachment(name, data);
    return writer.write();
}

TEST(PdfAttachments, AnIndependentReaderFindsWhatWeEmbedded)
{
    testing::TempDir dir;
    // The length is passed explicitly because the data contains a NUL byte, at which a plain
    // literal would end.
    const std::string metadata("\x78\x9c binary \0 metadata", 19);
    const std::string path = dir.write("job.pdf", withAttachments({{"esl.json.gz", metadata}}));
    EXPECT_EQ(testing::runProgram({"qpdf", "--check", path}).status, 0);
    EXPECT_NE(testing::runProgram({"pdfdetach", "-list", path}).output.find("1: esl.json.gz"),
              std::string::npos);
    const std::string saved = dir / "saved";
    // pdfdetach numbers attachments from 1, as the list above shows. Saving to a file keeps the
    // binary data out of the captured output.
    EXPECT_EQ(testing::runProgram({"pdfdetach", "-save", "1", "-o", saved, path}).status, 0);
    EXPECT_EQ(base::readFile(saved), metadata);
    const std::string info = testing::runProgram({"pdfinfo", path}).output;
    const std::size_t pages = info.find("Pages:");
    ASSERT_NE(pages, std::string::npos);
    // Six characters skip the label "Pages:", and stoi passes over the padding before the number.
    // Embedding must leave both pages in place.
    EXPECT_EQ(std::stoi(info.substr(pages + 6)), 2);
}

TEST(PdfAttachments, PairsKeepCallOrderDuplicatesAndExactNames)
{
    PdfFileReader reader(withAttachments({{"zeta.txt", "first"},
                                          {"alpha.txt", ""},
                                          {"zeta.txt", "second"},
                                          {"Grüße.json", "umlauts"}}));
    // The list is neither sorted nor freed of duplicates. A lookup returns the first match, so the
    // second zeta.txt is listed but its data is not reached by name.
    EXPECT_EQ(reader.listAttachments(), (Names{"zeta.txt", "alpha.txt", "zeta.txt", "Grüße.json"}));
    EXPECT_EQ(reader.getAttachment("zeta.txt"), "first");
    EXPECT_EQ(reader.getAttachment("alpha.txt"), ""); // empty, not absent
    EXPECT_EQ(reader.getAttachment("Grüße.json"), "umlauts");
    // Names are compared exactly: neither letter case nor a trailing space is forgiven.
    EXPECT_EQ(reader.getAttachment("ZETA.txt"), std::nullopt);
    EXPECT_EQ(reader.getAttachment("zeta.txt "), std::nullopt);
}

TEST(PdfAttachments, TheStreamIsStoredUnencodedInOneRootArray)
{
    // The text has 16 bytes, which is the /Length expected below; a compressed stream would show
    // another length and a /Filter entry.
    const std::string pdf = withAttachments({{"esl.json.gz", "plain-bytes-here"}});
    EXPECT_NE(pdf.find("<< /Type /EmbeddedFile /Length 16 >>\nstream\nplain-bytes-here"),
              std::string::npos); // no filter: the data as given
    EXPECT_NE(pdf.find("/EmbeddedFiles << /Names [ (esl.json.gz) << /EF << /F "),
              std::string::npos);
    // The closing brackets follow the one file specification directly, so the array holds a single
    // pair and the tree has no child nodes.
    EXPECT_NE(pdf.find("/F (esl.json.gz) /Type /Filespec >> ] >> >>"), std::string::npos);
}

TEST(PdfAttachments, WeReadAnAttachmentThatQpdfWroteByItsFileName)
{
    testing::TempDir dir;
    // Long runs of one letter compress well, so returning the stored bytes without decoding them
    // would fail the comparison.
    const std::string data = std::string(5000, 'x') + "end";
    const std::string in = dir.write("in.pdf", testing::samplePdf({testing::markedPage()}));
    const std::string file = dir.write("payload.bin", data);
    const std::string out = dir / "out.pdf";
    // The tree key and the file name differ on purpose, to show that reading goes by /F in the
    // file specification and not by the key in the name tree.
    ASSERT_EQ(testing::runProgram({"qpdf", in, "--add-attachment", file, "--key=tree-key",
                                   "--filename=esl.json.gz", "--", out})
                  .status,
              0);
    PdfFileReader reader(base::readFile(out));
    EXPECT_EQ(reader.listAttachments(), Names{"esl.json.gz"});
    EXPECT_EQ(reader.getAttachment("esl.json.gz"), data); // decoded from qpdf's compression
    EXPECT_EQ(reader.getAttachment("tree-key"), std::nullopt);
}

TEST(PdfAttachments, MissingTreesAndBrokenArraysAreErrors)
{
    PdfFileReader plain(testing::samplePdf({testing::markedPage()}));
    // Without a /Names entry in the catalog even a lookup throws, unlike a lookup in an empty
    // tree.
    EXPECT_THROW(plain.getAttachment("esl.json.gz"), base::KeyError);
    EXPECT_THROW(plain.listAttachments(), base::KeyError);

    // Replaces the sample's catalog with one holding the given /Names value. The search text must
    // match the sample exactly; if it is not found, replace throws std::out_of_range.
    auto withCatalogNames = [](const std::string& names) {
        std::string pdf = testing::samplePdf({testing::markedPage()});
        const std::string catalog = "<< /Type /Catalog /Pages 2 0 R >>";
        pdf.replace(pdf.find(catalog), catalog.size(),
                    "<< /Type /Catalog /Pages 2 0 R /Names " + names + " >>");
        return PdfFileReader(pdf); // the library repairs the shifted offsets
    };
    PdfFileReader empty = withCatalogNames("<< /EmbeddedFiles << /Names [] >> >>");
    EXPECT_EQ(empty.getAttachment("a"), std::nullopt);
    EXPECT_TRUE(empty.listAttachments().empty());
    // Three entries make one pair and a key without a value. Looking up b or listing everything
    // reaches the incomplete pair, but looking up a stops at the first pair and fails there for
    // another reason.
    PdfFileReader odd =
        withCatalogNames("<< /EmbeddedFiles << /Names [(a) << /F (a) /EF << >> >> (b)] >> >>");
    EXPECT_THROW(odd.getAttachment("b"), base::RangeError);
    EXPECT_THROW(odd.listAttachments(), base::RangeError);
    EXPECT_THROW(odd.getAttachment("a"), base::KeyError); // matched, but no /EF /F
    // Listing needs /F from each file specification, and the key in the array does not stand in
    // for it.
    PdfFileReader noName = withCatalogNames("<< /EmbeddedFiles << /Names [(a) << >>] >> >>");
    EXPECT_THROW(noName.listAttachments(), base::KeyError);
    EXPECT_THROW(PdfFileReader("no pdf"), base::ValueError);
}

} // namespace
} // namespace dravo::pdf
