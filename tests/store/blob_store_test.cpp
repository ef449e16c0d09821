#include "base/log.h"
#include "base/text.h"
#include "store/blob_store.h"
#include "store_fixture.h"
#include "support/heap_count.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace dravo::store {
namespace {

namespace fs = std::filesystem;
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

// A whole read holds the content once, whether it is a blob or, written by hand, a text.
TEST_F(BlobStoreTest, AWholeReadHoldsTheContentOnce)
{
    constexpr std::size_t size = 32u << 20;
    const std::string n = std::to_string(size);
    sqlite("insert into BLOB (ID, CONTENT) values ('bytes', zeroblob(" + n +
           ")), ('text', printf('%.*c', " + n + ", 't'));");
    for (const auto& [key, fill] : {std::pair{"bytes", '\0'}, std::pair{"text", 't'}}) {
        SCOPED_TRACE(key);
        const std::size_t before = testing::HeapCount::resetPeak();
        const std::optional<std::string> content = blobs.read(key);
        const std::size_t held = testing::HeapCount::peak() - before;
        ASSERT_TRUE(content);
        ASSERT_EQ(content->size(), size);
        EXPECT_TRUE(
            std::all_of(content->begin(), content->end(), [&](char c) { return c == fill; }));
        EXPECT_LT(held, size + size / 4) << "the read held " << held / (1 << 20) << " MiB";
    }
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

// Waits for `task`; one that does not end in time is a deadlock, and the process ends there, as
// its thread can never be joined.
template <class T>
T finished(std::future<T>& task, const char* what)
{
    if (task.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not end: a deadlock\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    }
    return task.get();
}

// A stream keeps one committed state while it keeps its read, so a change meets it only where
// it finds its place again: there it ends short, never reading another value's bytes. Neither
// the writer nor the restore waits for the stream that keeps its read.
TEST_F(BlobStoreTest, AStreamReadsOneValueAndEndsShortOnceItChanged)
{
    const std::size_t piece = BlobStore::kPieceBytes;
    const std::string original = std::string(piece, 'a') + std::string(piece, 'b') + "end";
    const std::string fresh = dir / "db/fresh.db";
    for (const std::string change :
         {"replaced", "removed", "removed and stored again", "restored"}) {
        SCOPED_TRACE(change);
        blobs.write("big", original);
        std::unique_ptr<BlobStream> stream = blobs.stream("big");
        ASSERT_TRUE(stream);
        ASSERT_EQ(stream->size(), original.size());
        std::string got(original.size(), '\0');
        ASSERT_TRUE(stream->read(0, got.data(), piece));

        auto changing = std::async(std::launch::async, [&] {
            if (change == "replaced") {
                blobs.write("big", std::string(original.size(), 'x')); // the same length
            } else if (change == "removed") {
                blobs.remove("big");
            } else if (change == "removed and stored again") {
                // The last row removed, the new one takes its row id, at the same length.
                blobs.remove("big");
                blobs.write("big", std::string(original.size(), 'x'));
            } else {
                fs::copy_file(settings().primaryFile, fresh, fs::copy_options::overwrite_existing);
                db.replaceWith(fresh);
            }
        });
        finished(changing, "the change beside a stream");
        if (change != "restored") {
            // Still the state it kept: the rest of the same value.
            ASSERT_TRUE(stream->read(piece, got.data() + piece, piece));
            EXPECT_TRUE(got.substr(0, 2 * piece) == original.substr(0, 2 * piece));
            stream->rest();
        }
        // Found again, it is another value (or another database's): nothing more is read.
        EXPECT_FALSE(stream->read(2 * piece, got.data() + 2 * piece, 3));
        EXPECT_FALSE(blobs.stream("never-there"));
    }
}

// A stream that reads on while a restore comes: the restore takes the connections between two
// pieces, and the stream finds the restored file a database of its own.
TEST_F(BlobStoreTest, AStreamThatReadsOnLetsARestoreThrough)
{
    const std::size_t piece = 64 << 10;
    blobs.write("big", std::string(64 * piece, 'a'));
    const std::string fresh = dir / "db/fresh.db";
    sqlite(fresh, "create table BLOB (ID unique,CONTENT );");
    std::unique_ptr<BlobStream> stream = blobs.stream("big");
    ASSERT_TRUE(stream);
    std::atomic<int> read{0};
    auto reading = std::async(std::launch::async, [&] {
        std::string got(piece, '\0');
        for (std::uint64_t at = 0; at < stream->size(); at += piece, ++read)
            if (!stream->read(at, got.data(), piece))
                return;
        // The whole value came before the restore: still one value.
        EXPECT_EQ(got, std::string(piece, 'a'));
    });
    while (read < 2)
        std::this_thread::yield();
    auto restore = std::async(std::launch::async, [&] { db.replaceWith(fresh); });
    finished(restore, "the restore beside a stream");
    finished(reading, "the stream beside a restore");
    EXPECT_FALSE(blobs.stream("big")); // the restored file has no such blob
}

// Many downloads at once: the streams beyond those that may keep a read read each piece in a
// block of their own and read the same, and what they leave behind is a bounded pool of
// connections, not one for each of them.
TEST_F(BlobStoreTest, ManyStreamsAtOnceReadTheirValueAndLeaveABoundedPool)
{
    const std::size_t piece = BlobStore::kPieceBytes;
    const std::string original = std::string(piece, 'a') + std::string(piece, 'b') + "end";
    blobs.write("big", original);
    const auto descriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto before = descriptors();
    std::vector<std::unique_ptr<BlobStream>> streams;
    for (int i = 0; i < 3 * Database::kMaxKeptStreams; ++i) {
        streams.push_back(blobs.stream("big"));
        ASSERT_TRUE(streams.back());
    }
    std::vector<std::string> got(streams.size(), std::string(original.size(), '\0'));
    for (std::uint64_t at = 0; at < original.size(); at += piece)
        for (std::size_t i = 0; i < streams.size(); ++i) {
            const std::size_t size = std::min<std::uint64_t>(piece, original.size() - at);
            ASSERT_TRUE(streams[i]->read(at, got[i].data() + at, size)) << i;
        }
    for (const std::string& one : got)
        EXPECT_TRUE(one == original);
    streams.clear();
    // A read connection holds a descriptor for the file and one for its log.
    EXPECT_LE(descriptors() - before, 2 * static_cast<long>(Database::kMaxIdleReaders) + 2);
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
