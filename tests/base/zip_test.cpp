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

/// `zip`, written by `ZipWriter`, with its end in zip64 form: a zip64 record that lists
/// `members`, and an end record whose counts say "see the zip64 record".
std::string inZip64Form(const std::string& zip, std::uint64_t members)
{
    const auto le = [](std::uint64_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>(value >> (8 * i) & 0xFF);
        return out;
    };
    const std::string end = zip.substr(zip.size() - 22);
    const std::string body = zip.substr(0, zip.size() - 22);
    const std::string size = end.substr(12, 4), offset = end.substr(16, 4);
    const std::string record = le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 8) +
                               le(members, 8) + le(members, 8) + size + le(0, 4) + offset +
                               le(0, 4);
    const std::string locator = le(0x07064b50, 4) + le(0, 4) + le(body.size(), 8) + le(1, 4);
    return body + record + locator + end.substr(0, 8) + le(0xFFFF, 2) + le(0xFFFF, 2) +
           end.substr(12);
}

// Read, each member of the directory costs hundreds of bytes for its 46 in the archive: 100 MB
// of directory took 600 MiB to open. A bound refuses such an archive before it is read.
TEST(Zip, AnArchiveListingMoreMembersThanItsBoundIsRefusedBeforeItsDirectoryIsRead)
{
    ZipWriter writer;
    for (const char* name : {"a", "b", "c"})
        writer.add(name, name);
    const std::string zip = writer.finish();
    const std::string wide = inZip64Form(zip, 3);
    for (const std::string* archive : {&zip, &wide}) {
        EXPECT_EQ(ZipReader::fromMemory(*archive, 3).read("c"), "c");
        try {
            ZipReader::fromMemory(*archive, 2);
            ADD_FAILURE() << "three members were read under a bound of two";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "the archive lists more than 2 members");
        }
    }
    // The count of a zip64 record is the one that matters however the end record reads.
    EXPECT_THROW(ZipReader::fromMemory(inZip64Form(zip, 5000000), 10000), ValueError);
    EXPECT_EQ(ZipReader::fromMemory(zip).names().size(), 3u); // no bound unless asked
}

} // namespace
} // namespace dravo::base
