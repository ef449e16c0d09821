#include "base/zip_writer.h"

#include "base/error.h"

#include <zip.h>

namespace dravo::base {

ZipWriter::ZipWriter()
{
    zip_error_t error;
    zip_error_init(&error);
    source_ = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (source_) {
        // The archive frees its source when it closes; the bytes are read from it after that.
        zip_source_keep(source_);
        archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error);
    }
    if (!archive_) {
        std::string message =
            std::string("cannot start a zip archive: ") + zip_error_strerror(&error);
        zip_error_fini(&error);
        if (source_)
            zip_source_free(source_);
        throw SystemError(message);
    }
    zip_error_fini(&error);
}

ZipWriter::~ZipWriter()
{
    if (archive_)
        zip_discard(archive_);
    if (source_)
        zip_source_free(source_);
}

void ZipWriter::add(const std::string& name, std::string content)
{
    if (!archive_)
        throw ValueError("the archive is finished");
    const std::string& kept = contents_.emplace_back(std::move(content));
    zip_source_t* member = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
    if (!member) {
        contents_.pop_back();
        throw SystemError(std::string("cannot add ") + name + ": " + zip_strerror(archive_));
    }
    const zip_int64_t index = zip_file_add(archive_, name.c_str(), member, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(member);
        contents_.pop_back();
        throw ValueError("cannot add member " + name + ": " + zip_strerror(archive_));
    }
    // The library's default stores a member that deflating would not shrink; ours are always
    // deflated, at the compressor's default level.
    if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) !=
        0)
        throw SystemError("cannot deflate member " + name + ": " + zip_strerror(archive_));
}

std::string ZipWriter::finish()
{
    if (!archive_)
        throw ValueError("the archive is finished");
    if (zip_close(archive_) != 0) {
        std::string message = std::string("cannot write the archive: ") + zip_strerror(archive_);
        zip_discard(archive_);
        archive_ = nullptr;
        throw SystemError(message);
    }
    archive_ = nullptr;
    // The library writes nothing for an archive without members (its source is left removed);
    // the format's empty archive is its end record alone.
    if (contents_.empty())
        return std::string("PK\x05\x06", 4).append(18, '\0');
    contents_.clear();

    std::string out;
    if (zip_source_open(source_) != 0)
        throw SystemError("cannot read the written archive");
    zip_source_seek(source_, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(source_);
    zip_source_seek(source_, 0, SEEK_SET);
    if (size > 0) {
        out.resize(static_cast<std::size_t>(size));
        const zip_int64_t read = zip_source_read(source_, out.data(), out.size());
        if (read != size) {
            zip_source_close(source_);
            throw SystemError("cannot read the written archive");
        }
    }
    zip_source_close(source_);
    return out;
}

} // namespace dravo::base
