#include "base/log.h"
#include "base/text.h"
#include "store/blob_store.h"
#include "store_fixture.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>

namespace dravo::store {
namespace {

using testing::StoreFixture;

class BlobStoreTest : public ::testing::Test, public StoreFixture {
protected:
    BlobStoreTest() { blobs.createTables(); }

    BlobStore blobs{db};
    std::shared_ptr<base::MemoryLogHandler> logs = std::make_shared<base::MemoryLogHandler>();
    base::ScopedLogHandler capture{logs};
};

TEST_F(BlobStoreTest, HundredMegabytesComeBackUnchanged)
{
    std::string content(100u << 20, '\0');
    std::uint64_t x = 0x9e3779b97f4a7c15u;
    for (char& c : content) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 56);
    }
    BlobWriter w = blobs.create("application/pdf", "job.pdf");
    EXPECT_EQ(w.write(content), content.size());
    w.finalize();

    std::optional<std::string> back = BlobReader(blobs, w.blobKey()).read();
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == content);
    auto info = blobs.info(w.blobKey());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mime_type, "application/pdf");
    EXPECT_EQ(info->filename, "job.pdf");
    EXPECT_EQ(info->size, static_cast<std::int64_t>(content.size()));
    EXPECT_TRUE(info->creation);
    EXPECT_EQ(sqlite("select typeof(CONTENT), length(CONTENT) from BLOB;"), "blob|104857600\n");
    // The bytes where one piece of the writing ends and the next begins, as SQLite's own tool
    // reads them.
    const std::size_t seam = BlobStore::kPieceBytes * 37;
    EXPECT_EQ(base::toLower(sqlite("select hex(substr(CONTENT, " + std::to_string(seam - 7) +
                                   ", 16)) from BLOB;")),
              base::toHex(content.substr(seam - 8, 16)) + "\n");
}

TEST_F(BlobStoreTest, ContentThatAnotherProgramStoredReadsAsStored)
{
    sqlite("insert into BLOB (ID, CONTENT) values ('bytes', x'00ff41'), ('text', 'plain'), "
           "('none', NULL), ('large', randomblob(3 * 1048576 + 5));");
    EXPECT_EQ(blobs.read("bytes"), std::string("\0\xff"
                                               "A",
                                               3));
    EXPECT_EQ(blobs.read("text"), "plain");
    EXPECT_EQ(blobs.read("none"), "");
    const std::optional<std::string> large = blobs.read("large");
    ASSERT_TRUE(large);
    EXPECT_EQ(base::toHex(*large) + "\n",
              base::toLower(sqlite("select hex(CONTENT) from BLOB where ID='large';")));
}

TEST_F(BlobStoreTest, AWriteTheDiskCannotHoldLeavesTheEarlierContent)
{
    const std::string before(3 * BlobStore::kPieceBytes, 'a');
    BlobWriter w = blobs.create();
    w.write(before);
    const std::string pages = sqlite("pragma page_count;");
    {
        // The writing connection may grow the file by no more than a few pages.
        DbAccess access(db);
        access.execute("pragma max_page_count = " + std::to_string(std::stoi(pages) + 8));
    }
    EXPECT_THROW(w.write(std::string(8 * BlobStore::kPieceBytes, 'b')), DiskFullError);
    {
        DbAccess access(db);
        access.execute("pragma max_page_count = 1073741823");
    }
    EXPECT_TRUE(blobs.read(w.blobKey()) == before);
    EXPECT_EQ(blobs.info(w.blobKey())->size, static_cast<std::int64_t>(before.size()));
    EXPECT_EQ(sqlite("select count(*) from BLOB;"), "1\n");
}

TEST_F(BlobStoreTest, WriteReplacesAndRemoveDropsBoth)
{
    BlobWriter w = blobs.create();
    EXPECT_THROW(w.finalize(), base::KeyError); // nothing written yet
    w.write(std::string("first\0bytes", 11));
    w.write("second");
    EXPECT_EQ(blobs.read(w.blobKey()), "second");
    EXPECT_EQ(blobs.info(w.blobKey())->mime_type, "application/octet-stream");

    blobs.remove(w.blobKey());
    EXPECT_FALSE(blobs.read(w.blobKey()));
    EXPECT_TRUE(logs->contains("Could not find blob " + w.blobKey()));
    EXPECT_FALSE(blobs.info(w.blobKey()));
    blobs.remove("never-there");
}

TEST_F(BlobStoreTest, AddStoresTheWholeBlobOrNothing)
{
    const std::string key = blobs.add(std::string("%PDF\0", 5), "application/pdf", "job.pdf");
    EXPECT_EQ(blobs.read(key), std::string("%PDF\0", 5));
    const std::optional<BlobInfo> info = blobs.info(key);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->mime_type, "application/pdf");
    EXPECT_EQ(info->filename, "job.pdf");
    EXPECT_EQ(info->size, 5);

    // A store that refuses the bytes (as a full disk does) leaves no description behind.
    sqlite("create trigger refuse before insert on BLOB begin select raise(abort, 'full'); end;");
    EXPECT_THROW(blobs.add("lost"), base::Error);
    EXPECT_EQ(sqlite("select count(*) from BlobModel;"), "1\n");
}

TEST(BlobHref, NamesAndReadsBackTheKey)
{
    EXPECT_EQ(blobHref("k1"), "/blob/k1");
    const std::pair<const char*, std::optional<std::string>> links[] = {
        {"/blob/k1", "k1"}, {"/blob/", std::nullopt},    {"/blob", std::nullopt},
        {"", std::nullopt}, {"/blobs/k1", std::nullopt}, {"http://host/blob/k1", std::nullopt},
    };
    for (const auto& [href, key] : links)
        EXPECT_EQ(blobKeyOf(href), key) << href;
}

TEST_F(BlobStoreTest, OpenNamesAMissingBlobAfterItsFile)
{
    BlobWriter w = blobs.open("report.csv");
    w.write("a;b\n");
    w.finalize();
    EXPECT_EQ(blobs.info("report.csv")->filename, "report.csv");
    EXPECT_EQ(BlobReader(blobs, "report.csv").read(), "a;b\n");
}

TEST_F(BlobStoreTest, UploadSlotIsADescriptionWithoutContent)
{
    std::string url = blobs.createUploadUrl("/upload?type=Graphic&user=u%2B1&scheme=http");
    ASSERT_TRUE(url.starts_with("/eeupload/"));
    std::string key = url.substr(10, 36);
    EXPECT_EQ(url.substr(46), "?type=Graphic&user=u%2B1");
    auto slot = blobs.info(key);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->success_path, "/upload?type=Graphic&user=u%2B1&scheme=http");
    EXPECT_EQ(slot->type, "Graphic");
    EXPECT_EQ(slot->user, "u+1");
    EXPECT_FALSE(blobs.hasContent(key));

    EXPECT_EQ(blobs.createUploadUrl("/job").substr(46), "?type=&user=");
    int listed = 0;
    for (const BlobInfo& i : blobs.infos()) {
        (void)i;
        ++listed;
    }
    EXPECT_EQ(listed, 2);
}

} // namespace
} // namespace dravo::store
