/*
 * Opens a zip archive read-only through libzip, from a path or from memory, and hands out its
 * member names and unpacked contents. Each reader holds one archive handle, which a move passes on
 * and the destructor lets go. Contents are read in pieces of 64 KiB, and the limits count the
 * bytes as they are unpacked, not the size that the archive states. Names not found raise KeyError
 * on reading, damaged data ValueError.
 */
#include "base/zip_reader.h"

#include "base/error.h"

#include <algorithm>
#include <zip.h>

namespace dravo::base {

ZipReader::ZipReader(const std::string& path) : archive_(nullptr)
{
    int error = 0;
    archive_ = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive_) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        // The text belongs to e, so it is copied before zip_error_fini frees it.
        std::string message = path + ": " + zip_error_strerror(&e);
        zip_error_fini(&e);
        // Failures to find, open or read the file are the system's; the other codes are put down
        // to the file's content.
        if (error == ZIP_ER_OPEN || error == ZIP_ER_READ || error == ZIP_ER_NOENT)
            throw SystemError(message);
        throw ValueError(message);
    }
}

namespace {

// Reads from the highest byte down, so 34 12 gives 0x1234. The caller must see to it that at +
// bytes lies within data.
std::uint64_t littleEndian(std::string_view data, std::size_t at, std::size_t bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = bytes; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(data[at + i]);
    return value;
}

/// The most members that any end record in the tail of `data` lists, with the zip64 record it
/// points to: whichever of them a reader takes for the archive's end, it lists no more.
std::uint64_t listedMembers(std::string_view data)
{
    constexpr std::size_t endRecord = 22;    // with a comment of up to 0xFFFF bytes after it
    constexpr std::size_t zip64Locator = 20; // just before the end record
    constexpr std::size_t zip64Record = 56;
    std::uint64_t most = 0;
    if (data.size() < endRecord)
        return most;
    // The end record can start at most 22 + 65535 bytes before the end; shorter data is searched
    // from its first byte.
    const std::size_t lowest = data.size() - std::min(data.size(), endRecord + 0xFFFF);
    // The decrement happens in the test, so the first position tried is size - 22 and the last is
    // lowest itself; for 100 bytes that is 78 down to 0.
    for (std::size_t at = data.size() - endRecord + 1; at-- > lowest;) {
        if (littleEndian(data, at, 4) != 0x06054b50)
            continue;
        std::uint64_t listed = littleEndian(data, at + 10, 2);
        if (at >= zip64Locator && littleEndian(data, at - zip64Locator, 4) == 0x07064b50) {
            const std::uint64_t record = littleEndian(data, at - zip64Locator + 8, 8);
            if (record <= data.size() - zip64Record &&
                littleEndian(data, record, 4) == 0x06064b50) {
                // 0xFFFF says that the count is the zip64 record's.
                const std::uint64_t wide = littleEndian(data, record + 32, 8);
                // A count of 0xFFFF gives way to the wide one; otherwise the larger of the two is
                // kept, so that a small count in one record cannot hide a large one in the other.
                listed = listed == 0xFFFF ? wide : std::max(listed, wide);
            }
        }
        most = std::max(most, listed);
    }
    return most;
}

} // namespace

ZipReader ZipReader::fromMemory(std::string_view data, std::uint64_t maxMembers)
{
    // The count is taken from the raw bytes before libzip opens the archive, so a listing that is
    // too long is refused before its entries are loaded. The largest value means no limit and
    // skips the scan.
    if (maxMembers != UINT64_MAX && listedMembers(data) > maxMembers)
        throw ValueError("the archive lists more than " + std::to_string(maxMembers) + " members");
    zip_error_t e;
    zip_error_init(&e);
    // The 0 leaves the buffer with the caller: libzip reads from it without a copy, so data must
    // outlive the reader.
    zip_source_t* src = zip_source_buffer_create(data.data(), data.size(), 0, &e);
    if (!src) {
        zip_error_fini(&e);
        throw ValueError("cannot read an archive in memory");
    }
    ::zip* archive = zip_open_from_source(src, ZIP_RDONLY, &e);
    if (!archive) {
        // After a failed open the source still belongs to this function; after a successful one
        // the archive owns it.
        zip_source_free(src);
        // libzip's own text for "no archive at all" would only repeat it.
        std::string message = zip_error_code_zip(&e) == ZIP_ER_NOZIP
                                  ? std::string("not a zip archive")
                                  : std::string("a damaged zip archive: ") + zip_error_strerror(&e);
        zip_error_fini(&e);
        throw ValueError(message);
    }
    zip_error_fini(&e);
    return ZipReader(archive);
}

ZipReader::~ZipReader()
{
    // Discarding closes the archive without writing anything; a reader that was moved from holds
    // null and is skipped.
    if (archive_)
        zip_discard(archive_);
}

ZipReader::ZipReader(ZipReader&& other) noexcept : archive_(other.archive_)
{
    // Without this both objects would discard the same archive.
    other.archive_ = nullptr;
}

std::vector<std::string> ZipReader::names() const
{
    std::vector<std::string> out;
    const zip_int64_t n = zip_get_num_entries(archive_, 0);
    // Entries whose name cannot be read are left out, so a position in this list need not be the
    // index that readAt takes. strictNames throws instead, and its positions do match.
    for (zip_int64_t i = 0; i < n; ++i)
        if (const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), 0))
            out.emplace_back(name);
    return out;
}

std::vector<std::string> ZipReader::strictNames() const
{
    std::vector<std::string> out;
    const zip_int64_t n = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        // The strict flag takes the name's encoding as the zip format lays it down, where the
        // plain call above lets libzip guess.
        const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT);
        if (!name)
            throw ValueError("cannot read the name of member " + std::to_string(i + 1) + ": " +
                             zip_strerror(archive_));
        out.emplace_back(name);
    }
    return out;
}

std::string ZipReader::readAt(std::size_t index, std::size_t limit) const
{
    // The index counts from 0, the messages from 1.
    const std::string what = "member " + std::to_string(index + 1);
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(
        zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0), &zip_fclose);
    if (!file)
        throw ValueError("cannot open " + what + ": " + zip_strerror(archive_));
    std::string out;
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_fread(file.get(), buf, sizeof buf)) > 0) {
        // out.size() never exceeds limit, so the subtraction cannot wrap. With a limit of 100000
        // and 65536 bytes read, a next piece of more than 34464 is refused before it is appended.
        if (static_cast<std::size_t>(n) > limit - out.size())
            throw ValueError(what + " unpacks to more than " + std::to_string(limit) + " bytes");
        out.append(buf, static_cast<std::size_t>(n));
    }
    if (n < 0)
        throw ValueError("damaged " + what + ": " + zip_file_strerror(file.get()));
    return out;
}

std::string ZipReader::read(const std::string& name) const
{
    zip_stat_t st;
    // Asked only to tell a name that is not there (KeyError) from a member that cannot be opened
    // (ValueError). Unlike readAt and stream, this method sets no limit on the unpacked size.
    if (zip_stat(archive_, name.c_str(), 0, &st) != 0)
        throw KeyError("no member " + name + " in the archive");
    zip_file_t* file = zip_fopen(archive_, name.c_str(), 0);
    if (!file)
        throw ValueError("cannot open member " + name);
    std::string out;
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_fread(file, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    // Closed before n is examined, so the throw below does not leave the file open.
    zip_fclose(file);
    if (n < 0)
        throw ValueError("damaged member " + name);
    return out;
}

bool ZipReader::has(const std::string& name) const
{
    return zip_name_locate(archive_, name.c_str(), 0) >= 0;
}

void ZipReader::stream(const std::string& name, const std::function<void(std::string_view)>& sink,
                       std::size_t limit) const
{
    zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
    if (index < 0)
        throw KeyError("no member " + name + " in the archive");
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(
        zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0), &zip_fclose);
    if (!file)
        throw ValueError("cannot open member " + name);
    char buf[65536];
    std::size_t total = 0;
    for (;;) {
        zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
        if (n < 0)
            throw ValueError("damaged member " + name);
        if (n == 0)
            return;
        total += static_cast<std::size_t>(n);
        if (total > limit)
            throw ValueError("member " + name + " unpacks to more than " + std::to_string(limit) +
                             " bytes");
        // The view points into buf and holds only during the call; a sink that keeps the bytes
        // must copy them. An error in a later piece comes after the sink has taken the earlier
        // ones.
        sink(std::string_view(buf, static_cast<std::size_t>(n)));
    }
}

bool isZipArchive(std::string_view data)
{
    // Looks only at the signature of a first member at the very start, so an archive without
    // members, or one with other data before it, gives false.
    return data.starts_with(std::string_view("PK\x03\x04", 4));
}

} // namespace dravo::base
