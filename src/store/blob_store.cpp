/*
 * Keeps blobs in two SQLite tables: BLOB holds the bytes, BlobModel the description, and one key
 * joins them. A description is usually made first, through add, create, open or createUploadUrl,
 * and the content follows through write, which also records its size. Large content is written and
 * read in pieces of kPieceBytes, to keep whole-value copies out of memory. Changes to the content
 * announce the key to the database before they touch the row.
 */
#include "store/blob_store.h"

#include "base/crypto.h"
#include "base/log.h"
#include "base/text.h"

#include <algorithm>
#include <sqlite3.h>

namespace dravo::store {

namespace {

base::Logger& log()
{
    return base::logger("blobstore");
}

/// The first value of parameter `name` in the query of `url`, decoded; "" when absent.
std::string queryParameter(std::string_view url, std::string_view name)
{
    auto q = url.find('?');
    if (q == std::string_view::npos)
        return {};
    std::string_view query = url.substr(q + 1);
    // The fragment is no part of the query: for "/up?type=img&user=ann#x" this leaves
    // "type=img&user=ann", and asking for "user" gives "ann".
    query = query.substr(0, query.find('#'));
    for (const std::string& pair : base::split(query, '&')) {
        auto eq = pair.find('=');
        std::string key = base::percentDecode(pair.substr(0, eq), true);
        // Names are compared after decoding. A pair without "=" is all name and has an empty
        // value.
        if (key == name)
            return eq == std::string::npos ? "" : base::percentDecode(pair.substr(eq + 1), true);
    }
    return {};
}

constexpr std::string_view kBlobPrefix = "/blob/";

} // namespace

std::string blobHref(std::string_view key)
{
    std::string href(kBlobPrefix);
    href += key;
    return href;
}

std::optional<std::string> blobKeyOf(std::string_view href)
{
    // The bare prefix has no key and is refused like a foreign path; "/blob/abc" gives "abc".
    if (!href.starts_with(kBlobPrefix) || href.size() == kBlobPrefix.size())
        return std::nullopt;
    return std::string(href.substr(kBlobPrefix.size()));
}

const Schema<BlobInfo>& BlobInfo::schema()
{
    // The raw SQL in write and remove spells out this table's name, so the two must stay the same.
    static const Schema<BlobInfo> s("BlobModel", {
                                                     {"filename", &BlobInfo::filename},
                                                     {"mime_type", &BlobInfo::mime_type},
                                                     {"size", &BlobInfo::size, NotIndexed},
                                                     {"success_path", &BlobInfo::success_path},
                                                     {"type", &BlobInfo::type},
                                                     {"user", &BlobInfo::user},
                                                     {"creation", &BlobInfo::creation, AutoNowAdd},
                                                 });
    return s;
}

void BlobStore::createTables()
{
    {
        DbAccess access(db_);
        // The unique ID is what lets "insert or replace" in write swap the old content for the new
        // instead of adding a second row.
        access.execute("create table if not exists BLOB (ID unique,CONTENT )");
    }
    createTable(db_, BlobInfo::schema());
}

std::optional<BlobInfo> BlobStore::info(std::string_view key)
{
    return getByKeyName<BlobInfo>(db_, key);
}

std::optional<std::string> BlobStore::read(std::string_view key)
{
    DbAccess access(db_, Access::read);
    Statement st(access, "select rowid, typeof(CONTENT) from BLOB where ID=?");
    st.bind(1, key);
    if (!st.step()) {
        log().error("Could not find blob {}", key);
        return std::nullopt;
    }
    if (st.columnBytes(1) != "blob") {
        // Text or nothing, as a store written by hand may hold: small, read as it stands.
        Statement whole(access, "select CONTENT from BLOB where rowid=?");
        whole.bind(1, st.column(0));
        whole.step();
        return std::string(whole.columnBytes(0));
    }
    // Read in place into the one string, never through a copy of the whole value.
    const BlobValue value(access, "BLOB", "CONTENT", st.column(0).integer(), false);
    // Sized once from the stored length, so the pieces land in their final place. The last piece
    // is cut by min: two and a half pieces take three reads.
    std::string content(value.size(), '\0');
    for (std::size_t at = 0; at < content.size(); at += kPieceBytes)
        value.read(at, content.data() + at, std::min(kPieceBytes, content.size() - at));
    return content;
}

std::unique_ptr<BlobStream> BlobStore::stream(std::string_view key)
{
    auto stream = std::make_unique<BlobStream>(db_, "BLOB", "CONTENT", "ID", std::string(key));
    if (!stream->open())
        return nullptr;
    return stream;
}

bool BlobStore::hasContent(std::string_view key)
{
    DbAccess access(db_, Access::read);
    Statement st(access, "select 1 from BLOB where ID=?");
    st.bind(1, key);
    return st.step();
}

std::uint64_t BlobStore::largestContent()
{
    // The key and the row's own header take far less than this.
    constexpr std::uint64_t rowRoom = 64 << 10;
    // Asked of a throwaway in-memory database, once per process. The -1 reads the limit without
    // changing it. With the default limit the result is 1,000,000,000 - 65,536 = 999,934,464
    // bytes.
    static const std::uint64_t largest = [] {
        sqlite3* db = nullptr;
        int limit = 1'000'000'000; // the library's own default
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
            limit = sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1);
        // SQLite may hand out a handle even when opening fails, so it is closed in both cases;
        // closing null does nothing.
        sqlite3_close(db);
        return static_cast<std::uint64_t>(limit) - rowRoom;
    }();
    return largest;
}

void BlobStore::write(std::string_view key, std::string_view content,
                      const std::function<void(std::string_view)>& stored)
{
    // Comes before the first change to the row, here as in remove.
    db_.valueChanging("BLOB", key);
    DbAccess access(db_);
    if (content.size() <= kPieceBytes) {
        Statement st(access, "insert or replace into BLOB (ID,CONTENT) values(?,?)");
        st.bind(1, key).bindBytes(2, content);
        st.run();
        // Small content is reported in one call, even when it is empty. Larger content is reported
        // piece by piece, each after it was written.
        if (stored)
            stored(content);
    } else {
        writeInPieces(access, key, content, stored);
    }
    // Done under the same access as the content, so that the description follows it. Without a
    // description for the key this matches no row, and the content is kept all the same.
    Statement size(access, "update BlobModel set size=? where key_name=?");
    size.bind(1, static_cast<std::int64_t>(content.size())).bind(2, key);
    size.run();
}

void BlobStore::writeInPieces(DbAccess& access, std::string_view key, std::string_view content,
                              const std::function<void(std::string_view)>& stored)
{
    // The row is made at its full length and then filled, a piece at a time: the whole record
    // is never built in memory. A savepoint undoes a write that stops half way, so that no
    // blob is ever kept with a part of its content.
    access.execute("savepoint blob_content");
    try {
        {
            // The statement ends with this block, before the value is opened. The value has to get
            // its full length here, since SQLite's incremental writes cannot make it longer.
            Statement st(access, "insert or replace into BLOB (ID,CONTENT) values(?,zeroblob(?))");
            st.bind(1, key).bind(2, static_cast<std::int64_t>(content.size()));
            st.run();
        }
        // The row id must be taken before any other insert on this connection. The value is closed
        // when the try block is left, so before the savepoint is released or rolled back.
        BlobValue value(access, "BLOB", "CONTENT", access.lastInsertRowid(), true);
        for (std::size_t at = 0; at < content.size(); at += kPieceBytes) {
            const std::string_view piece = content.substr(at, kPieceBytes);
            value.write(at, piece);
            // A callback that throws also undoes the whole write, since it runs inside the
            // savepoint.
            if (stored)
                stored(piece);
        }
    } catch (...) {
        try {
            // Rolling back to a savepoint leaves it open, so it needs the release as well.
            access.execute("rollback to blob_content");
            access.execute("release blob_content");
        } catch (const std::exception& e) {
            // SQLite ended the transaction with the failure, and took the savepoint with it.
            log().debug("Blob {}: the savepoint went with the transaction: {}", key, e.what());
        }
        // The caller gets the failure that stopped the write, not one from the clean-up.
        throw;
    }
    access.execute("release blob_content");
}

void BlobStore::remove(std::string_view key)
{
    db_.valueChanging("BLOB", key);
    DbAccess access(db_);
    // Content and description go under one access. A key that is in neither table deletes nothing
    // and is no error.
    Statement content(access, "delete from BLOB where ID=?");
    content.bind(1, key);
    content.run();
    Statement info(access, "delete from BlobModel where key_name=?");
    info.bind(1, key);
    info.run();
}

std::string BlobStore::createUploadUrl(std::string_view successPath)
{
    BlobInfo slot;
    slot.key_name = base::uuid4();
    slot.success_path = std::string(successPath);
    // queryParameter returns a string even for an absent parameter, so both optionals are set when
    // they are dereferenced below. A path "/done?type=a&user=b" gives
    // "/eeupload/KEY?type=a&user=b", with KEY the new id.
    slot.type = queryParameter(successPath, "type");
    slot.user = queryParameter(successPath, "user");
    putInfo(slot);
    return "/eeupload/" + slot.key() + "?type=" + base::percentEncode(*slot.type) +
           "&user=" + base::percentEncode(*slot.user);
}

std::string BlobStore::add(std::string_view content, std::string mimeType,
                           std::optional<std::string> fileName)
{
    // One transaction for the description and the bytes: one commit instead of two, and a
    // failure that is rolled back leaves neither.
    DbAccess access(db_);
    BlobWriter file = create(std::move(mimeType), std::move(fileName));
    try {
        write(file.blobKey(), content);
    } catch (...) {
        try {
            // create has already stored the description, so it is taken out again. If that fails
            // too, it is just logged, and the first failure goes on to the caller.
            remove(file.blobKey());
        } catch (const std::exception& e) {
            log().debug("Blob {} stays without content: {}", file.blobKey(), e.what());
        }
        throw;
    }
    return file.blobKey();
}

BlobWriter BlobStore::create(std::string mimeType, std::optional<std::string> fileName)
{
    BlobInfo info;
    info.key_name = base::uuid4();
    info.mime_type = std::move(mimeType);
    info.filename = std::move(fileName);
    // The description has to exist before the writer is used, because write sets the size by
    // updating this row.
    putInfo(info);
    return BlobWriter(*this, info.key());
}

BlobWriter BlobStore::open(std::string fileName)
{
    // The file name serves as the key. An existing description is left alone, so opening the same
    // name again leads to the same blob.
    if (!info(fileName)) {
        BlobInfo named;
        named.key_name = fileName;
        named.filename = fileName;
        putInfo(named);
    }
    return BlobWriter(*this, std::move(fileName));
}

std::size_t BlobWriter::write(std::string_view data)
{
    // Each call replaces the whole content and does not append: "ab" followed by "cd" leaves "cd".
    store_.write(key_, data);
    return data.size();
}

void BlobWriter::finalize()
{
    // Nothing is flushed here; this just checks that a content row exists. A write of empty data
    // makes such a row and so passes.
    if (!store_.hasContent(key_))
        throw base::KeyError("Blob " + key_ + " was never written");
}

} // namespace dravo::store
