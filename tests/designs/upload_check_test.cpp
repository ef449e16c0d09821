/*
 * Feeds checkUpload small files built in memory and checks which ones it takes, which extension
 * they get and which text a refusal carries. Helpers at the top make one sample for each image
 * format, and refusal() turns the outcome of a check into a string, so that accepted and refused
 * content can be compared the same way. The tests share one constant configuration and no other
 * state, so their order does not matter. The font test needs two font files installed on the
 * system.
 */
#include "base/config.h"
#include "base/json.h"
#include "base/zip_reader.h"
#include "base/zip_writer.h"
#include "designs/image_format.h"
#include "designs/upload_check.h"
#include "image/png_writer.h"
#include "image/raster.h"
#include "package_files.h"
#include "support/image_files.h"

#include <gtest/gtest.h>
#include <string>

using namespace dravo;

namespace {

const base::Config& config()
{
    // Static because the function hands out a reference: the object is built on the first call and
    // then serves every test.
    static const base::Config c(
        base::parseJson(R"({"deviceIntegration": {"integrationFields": {}}})"));
    return c;
}

std::string png()
{
    const image::Raster picture(3, 2, image::PixelMode::RGB);
    return image::writePng(picture);
}

// Low byte first, whatever the byte order of the machine: le16(24) gives 18 00 in hex. Bits above
// the sixteenth are dropped.
std::string le16(unsigned v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)};
}

// Low half first, so le32(70) gives 46 00 00 00 in hex.
std::string le32(unsigned v)
{
    return le16(v & 0xFFFF) + le16(v >> 16);
}

/// A 2 x 2 bitmap of 24 bits a pixel, rows padded to four bytes.
std::string bmp()
{
    std::string pixels(16, '\x7f');
    std::string info = le32(40) + le32(2) + le32(2) + le16(1) + le16(24) + le32(0) + le32(16) +
                       le32(2835) + le32(2835) + le32(0) + le32(0);
    // The file header takes 14 bytes and the info header 40, so the pixels start at 54 and the
    // file is 70 bytes long.
    return "BM" + le32(14 + 40 + 16) + le32(0) + le32(54) + info + pixels;
}

/// An icon directory of one entry holding a PNG.
std::string ico()
{
    const std::string image = png();
    // The directory header takes 6 bytes and its entry 16, hence the image offset of 22. The size
    // bytes, 3 wide and 2 high, need an explicit length because a plain literal would end at its
    // first NUL.
    return le16(0) + le16(1) + le16(1) + std::string("\x03\x02\x00\x00", 4) + le16(1) + le16(32) +
           le32(static_cast<unsigned>(image.size())) + le32(22) + image;
}

std::string jpeg()
{
    return dravo::testing::jpegOf(image::Raster(8, 4, image::PixelMode::RGB));
}

/// Start of image, a baseline frame header of 8 x 4 with three components, end of image:
/// the frame is declared, but there is nothing to decode.
std::string jpegHeaderOnly()
{
    // The length field 0x11 counts itself and the rest of the frame header, 17 bytes; height 4
    // comes before width 8. The total of 2 + 2 + 17 + 2 = 23 must change along with the literal.
    return std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x04\x00\x08\x03"
                       "\x01\x11\x00\x02\x11\x01\x03\x11\x01\xFF\xD9",
                       23);
}

/// A 1 x 1 GIF with a two-colour table.
std::string gif()
{
    return std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                       "!\xf9\x04\x01\x00\x00\x00\x00"
                       ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                       43);
}

/// The GIF above with its frame declared as 65535 x 65535 pixels: a few bytes that must not
/// make the check set aside 4 GB.
std::string hugeGif()
{
    std::string content = gif();
    // The comma opens the image descriptor and occurs nowhere earlier in these bytes. The nine
    // bytes replaced are the comma, the left and top offsets and both sizes; the screen size in
    // the header stays 1 x 1.
    content.replace(content.find(",\x00\x00\x00\x00\x01\x00\x01\x00"), 9,
                    std::string(",\x00\x00\x00\x00\xff\xff\xff\xff", 9));
    return content;
}

const char* kSvg = R"(<?xml version="1.0"?>
<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect width="40" height="20"/></svg>)";

std::string tiff()
{
    // A little-endian mark, then the offset 8 of a directory with no entries and no successor: 4 +
    // 4 + 2 + 4 = 14 bytes.
    return std::string("II*\x00\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00", 14);
}

std::string webp()
{
    return "RIFF" + le32(4) + "WEBPVP8 ";
}

// Catches UploadRefused alone, so any other exception out of the check fails the test instead of
// passing for a refusal.
std::string refusal(std::string_view kind, const std::string& content)
{
    try {
        designs::checkUpload(config(), kind, content);
    } catch (const designs::UploadRefused& refused) {
        return refused.what();
    }
    return "(accepted)";
}

} // namespace

TEST(DesignsUploadCheck, TellsImagesByContentAndGivesTheirExtension)
{
    struct Case {
        std::string content;
        const char* format;
        const char* extension;
    };
    for (const Case& c :
         {Case{png(), "PNG", ".png"}, Case{jpeg(), "JPEG", ".jpg"}, Case{gif(), "GIF", ".gif"},
          Case{bmp(), "BMP", ".bmp"}, Case{ico(), "ICO", ".ico"}, Case{kSvg, "SVG", ".svg"}}) {
        EXPECT_EQ(designs::imageFormat(c.content), c.format);
        EXPECT_EQ(designs::checkUpload(config(), "Graphic", c.content).extension, c.extension)
            << c.format;
    }
}

TEST(DesignsUploadCheck, RefusesImagesOfOtherFormatsAndUnreadableOnes)
{
    // Both formats are recognised and still refused, with a text that differs from the one for
    // images that cannot be read.
    EXPECT_EQ(designs::imageFormat(tiff()), "TIFF");
    EXPECT_EQ(designs::imageFormat(webp()), "WEBP");
    EXPECT_EQ(refusal("Graphic", tiff()), designs::kUnsupportedImage);
    EXPECT_EQ(refusal("Graphic", webp()), designs::kUnsupportedImage);

    // Right signatures over broken bodies, text, and markup that only looks like SVG.
    const std::string cut = png().substr(0, 30);
    std::string badBmp = bmp();
    // Byte 10 is the low byte of the pixel offset, so 54 becomes 127 in a file of 70 bytes.
    badBmp[10] = '\x7f'; // pixels beyond the end of the file
    // The cuts fall inside a structure: 30 bytes of PNG stop within the header chunk, which ends
    // at 33, and 20 bytes of GIF stop one byte after the colour table.
    for (const std::string& content :
         {cut, badBmp, gif().substr(0, 20), hugeGif(), jpeg().substr(0, 8), jpegHeaderOnly(),
          std::string("hello, world"),
          std::string("<svg xmlns=\"http://www.w3.org/2000/svg\"><rect"), std::string()})
        EXPECT_EQ(refusal("Graphic", content), designs::kInvalidImage) << content;
}

TEST(DesignsUploadCheck, AcceptsOnlyTrueTypeOutlinesAsFonts)
{
    const std::string ttf = base::readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    EXPECT_EQ(designs::checkUpload(config(), "Font", ttf).extension, ".ttf");

    // A complete font, but with CFF outlines: being readable is not enough.
    const std::string cff = base::readFile("/usr/share/fonts/opentype/urw-base35/C059-Bold.otf");
    EXPECT_EQ(refusal("Font", cff), designs::kInvalidFont);
    EXPECT_EQ(refusal("Font", ttf.substr(0, 400)), designs::kInvalidFont);
    EXPECT_EQ(refusal("Font", png()), designs::kInvalidFont);
}

TEST(DesignsUploadCheck, AnalysesDataFilesAndRefusesWhatOnlyTheFallbackTakes)
{
    designs::CheckedUpload csv = designs::checkUpload(config(), "Data", "name,price\nTea,2\n");
    EXPECT_EQ(csv.extension, ".csv");
    ASSERT_TRUE(csv.structure);
    EXPECT_EQ(csv.structure->get("formatName", ""), "csv");

    // Binary content gets the same text as an empty file. The length of 5 keeps the leading NUL
    // from ending the string.
    EXPECT_EQ(refusal("Data", std::string("\x00\x01\x02\xff\xfe", 5)), designs::kEmptyData);
    for (const char* empty : {"", " \n"})
        EXPECT_EQ(refusal("Data", empty), designs::kEmptyData);
}

TEST(DesignsUploadCheck, TakesAPackageByItsDirectoryAndManifestAlone)
{
    const std::string code = R"([{"type": "#Label", "form": {}}])";
    const std::string sound = dravo::testing::onePackage(code);
    base::ZipWriter empty;
    base::ZipWriter noManifest;
    noManifest.add("d.tmd", code);
    base::ZipWriter missingMember;
    // Carries over the manifest of the sound package without the label file it names.
    missingMember.add("manifest.json", base::ZipReader::fromMemory(sound).read("manifest.json"));
    base::ZipWriter manifestBomb;
    manifestBomb.add("manifest.json", std::string(std::size_t(64) << 20, ' '));
    // The truncated case loses the central directory, which a zip file keeps at its end.
    const std::pair<const char*, std::string> refused[] = {
        {"junk after the zip signature", std::string("PK\x03\x04junk", 8)},
        {"no zip", "just some text"},
        {"empty zip", empty.finish()},
        {"truncated", sound.substr(0, sound.size() / 2)},
        {"no manifest", noManifest.finish()},
        {"manifest names a missing member", missingMember.finish()},
        {"manifest unpacks beyond its bound", manifestBomb.finish()},
        {"member name with a path", dravo::testing::onePackage(code, "", {}, "../d.tmd")},
    };
    for (const auto& [name, zip] : refused)
        EXPECT_EQ(refusal("Package", zip), designs::kInvalidPackage) << name;

    const designs::CheckedUpload package = designs::checkUpload(config(), "Package", sound);
    EXPECT_EQ(package.extension, "");
    EXPECT_FALSE(package.structure);
    // A member is not unpacked, however large: the import reads it within its own bounds.
    const std::string bomb = dravo::testing::onePackage(std::string(std::size_t(96) << 20, '0'));
    // Makes sure that the 96 MiB member really was compressed, so that acceptance cannot be put
    // down to a small content or refusal to a large archive.
    EXPECT_LT(bomb.size(), std::size_t(1) << 20);
    EXPECT_EQ(refusal("Package", bomb), "(accepted)");
}

TEST(DesignsUploadCheck, PassesKindsWithoutACheckAsTheyCame)
{
    for (const char* kind : {"Design", "Folder", ""})
        EXPECT_EQ(designs::checkUpload(config(), kind, "PK anything").extension, "") << kind;
}
