// Zip archives built in memory and read back: names and contents as written, refused names,
// and the bound that keeps a small archive from unpacking without end.

#include "base/error.h"
#include "base/zip_reader.h"
#include "base/zip_writer.h"

#include <gtest/gtest.h>

namespace dravo::base {
namespace {

TEST(Zip, ReadsBackWhatWasWrittenInOrder)
{
    ZipWriter writer;
    writer.add("manifest.json", R"({"main": "a"})");
    writer.add("Grüße.txt", std::string("binary\0bytes", 12));
    writer.add("empty", "");
    const std::string zip = writer.finish();
    ASSERT_TRUE(isZipArchive(zip));

    const ZipReader reader = ZipReader::fromMemory(zip);
    EXPECT_EQ(reader.names(), (std::vector<std::string>{"manifest.json", "Grüße.txt", "empty"}));
    EXPECT_EQ(reader.read("Grüße.txt"), std::string("binary\0bytes", 12));
    EXPECT_EQ(reader.read("empty"), "");
    EXPECT_FALSE(reader.has("missing"));
    EXPECT_THROW(reader.read("missing"), KeyError);
}

TEST(Zip, DeflatesEveryMemberEvenWhenThatDoesNotShrinkIt)
{
    ZipWriter writer;
    writer.add("a", "x");
    writer.add("b", "");
    writer.add("c", std::string(1000, 'z'));
    const std::string zip = writer.finish();
    // The compression method of each entry of the central directory.
    std::vector<int> methods;
    for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos;
         at = zip.find("PK\x01\x02", at + 4))
        methods.push_back(static_cast<unsigned char>(zip[at + 10]) |
                          static_cast<unsigned char>(zip[at + 11]) << 8);
    EXPECT_EQ(methods, (std::vector<int>{8, 8, 8}));
    EXPECT_EQ(ZipReader::fromMemory(zip).read("a"), "x");
}

TEST(Zip, RefusesANameTwiceAndMembersAfterTheEnd)
{
    ZipWriter writer;
    writer.add("a", "1");
    EXPECT_THROW(writer.add("a", "2"), ValueError);
    const std::string zip = writer.finish();
    EXPECT_THROW(writer.add("b", "3"), ValueError);
    EXPECT_THROW(writer.finish(), ValueError);
    EXPECT_EQ(ZipReader::fromMemory(zip).read("a"), "1");
}

// The reason reaches people as it stands ("This is no usable design package: ..."), so it says
// what is wrong once, in words.
TEST(Zip, SaysWhyBytesAreNoArchive)
{
    const auto reason = [](const std::string& bytes) {
        try {
            ZipReader::fromMemory(bytes);
        } catch (const ValueError& e) {
            return std::string(e.what());
        }
        return std::string("opened");
    };
    EXPECT_EQ(reason("%PDF-1.4 not a package"), "not a zip archive");
    ZipWriter writer;
    writer.add("a", std::string(1000, 'x'));
    std::string zip = writer.finish();
    zip[zip.size() - 22 + 16] ^= 0x01; // the directory's offset, in the end record
    EXPECT_EQ(reason(zip).rfind("a damaged zip archive: ", 0), 0u) << reason(zip);
}

TEST(Zip, AStreamStopsAtItsBound)
{
    ZipWriter writer;
    writer.add("zeros", std::string(1 << 20, '0'));
    const std::string zip = writer.finish();
    EXPECT_LT(zip.size(), 8192u); // deflated
    const ZipReader reader = ZipReader::fromMemory(zip);
    std::size_t seen = 0;
    EXPECT_THROW(reader.stream(
                     "zeros", [&](std::string_view s) { seen += s.size(); }, 100000),
                 ValueError);
    EXPECT_LE(seen, 100000u);
    EXPECT_NO_THROW(reader.stream(
        "zeros", [](std::string_view) {}, 1 << 20));
}

} // namespace
} // namespace dravo::base
