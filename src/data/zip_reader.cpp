/*
 * Opens a zip archive held in memory with libzip and unpacks members piece by piece. The archive
 * works on the caller's bytes without copying them, so they must outlive the reader. Reading a
 * whole member is built on streaming it, so both share the same size limit and errors.
 */
#include "data/zip_reader.h"

#include "base/error.h"

#include <zip.h>

namespace dravo::data {

struct ZipReader::Archive {
    zip_t* zip = nullptr;
    ~Archive()
    {
        // Discarding closes the archive without writing anything. The pointer is null when opening
        // failed.
        if (zip)
            zip_discard(zip);
    }
};

namespace {

struct FileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

} // namespace

bool isZip(std::string_view data)
{
    // The signature of a member's header. An archive without members begins differently and gives
    // false.
    return data.starts_with(std::string_view("PK\x03\x04", 4));
}

ZipReader::ZipReader(std::string_view data) : archive_(std::make_unique<Archive>())
{
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves ownership of the buffer with the caller.
    zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
    if (source)
        archive_->zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive_->zip) {
        // Copied before the error is released, as the text belongs to it.
        std::string why = zip_error_strerror(&error);
        // Only a successful open takes over the source; after a failure it must be freed here.
        if (source)
            zip_source_free(source);
        zip_error_fini(&error);
        throw base::ValueError("not a readable zip archive: " + why);
    }
    zip_error_fini(&error);
}

ZipReader::~ZipReader() = default;

bool ZipReader::has(std::string_view name) const
{
    return zip_name_locate(archive_->zip, std::string(name).c_str(), 0) >= 0;
}

void ZipReader::stream(std::string_view name,
                       const std::function<void(std::string_view)>& sink) const
{
    std::string member(name);
    zip_int64_t index = zip_name_locate(archive_->zip, member.c_str(), 0);
    if (index < 0)
        throw base::KeyError("the archive has no member \"" + member + "\"");
    // Closes the member on every way out, also when the sink throws.
    std::unique_ptr<zip_file_t, FileClose> file(
        zip_fopen_index(archive_->zip, static_cast<zip_uint64_t>(index), 0));
    if (!file)
        throw base::ValueError("cannot open \"" + member + "\": " + zip_strerror(archive_->zip));
    char buf[64 << 10];
    std::size_t total = 0;
    for (;;) {
        zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
        // The checksum is compared when the end is reached, so this may come after the sink has
        // received data.
        if (n < 0)
            throw base::ValueError("\"" + member +
                                   "\" is damaged: " + zip_file_strerror(file.get()));
        if (n == 0)
            return;
        total += static_cast<std::size_t>(n);
        // Counts the bytes really unpacked, before they are passed on, so the sink never gets more
        // than kMaxMember.
        if (total > kMaxMember)
            throw base::ValueError("\"" + member + "\" unpacks to more than the allowed size");
        sink(std::string_view(buf, static_cast<std::size_t>(n)));
    }
}

std::string ZipReader::read(std::string_view name) const
{
    std::string out;
    stream(name, [&](std::string_view slice) { out += slice; });
    return out;
}

} // namespace dravo::data
