/*
 * Serves files from disk by reading them whole. `renderGet` joins the source path and the
 * remaining segments, lets `readRegularFile` fetch the bytes, and turns its three outcomes into
 * answers: data gives the file, nothing gives 404, and a SystemError gives 500 with the reason in
 * the log.
 */
#include "web/packaged_file_resource.h"

#include "base/error.h"
#include "base/log.h"
#include "base/text.h"
#include "base/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dravo::web {

namespace {

// The error number is passed in, taken before the message is built, because building it may change
// `errno`.
[[noreturn]] void fail(const std::filesystem::path& file, int error)
{
    throw base::SystemError("cannot read \"" + file.string() + "\": " + std::strerror(error));
}

} // namespace

std::optional<std::string> readRegularFile(const std::filesystem::path& file)
{
    // The kind is taken from the open descriptor, so a file swapped for a folder between a
    // test and the read cannot slip through.
    const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        // These errors mean that the path leads to no file: a missing part, a file used as a
        // folder, a name too long or a loop of links. Others, such as EACCES, throw.
        if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == ELOOP)
            return std::nullopt;
        fail(file, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        fail(file, errno);
    // Folders, pipes and devices count as missing. O_NONBLOCK lets the open of a pipe return
    // without waiting for a writer, so this test is reached.
    if (!S_ISREG(info.st_mode))
        return std::nullopt;
    std::string data;
    // The size is only a hint for the allocation: the loop reads until `read` returns 0, so a file
    // that changes its length meanwhile is still read to its end.
    data.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(file, errno);
        }
        if (n == 0)
            return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

PackagedFileResource::PackagedFileResource(std::filesystem::path source, std::string defaultType)
    : path_(std::move(source)), defaultType_(std::move(defaultType))
{
}

net::HttpResponse PackagedFileResource::renderGet(const net::HttpRequest&,
                                                  std::span<const std::string> segments) const
{
    std::string name = path_.string() + "/" +
                       base::join(std::vector<std::string>(segments.begin(), segments.end()), "/");
    // An empty remaining path, or a trailing "/", names the source itself.
    if (name.ends_with('/'))
        name.pop_back();
    net::HttpResponse out;
    try {
        std::optional<std::string> data = readRegularFile(name);
        if (!data)
            return plainAnswer(404);
        out.body = std::move(*data);
    } catch (const base::SystemError& e) {
        base::logger("web").error("Cannot read {}: {}", name, e.what());
        return plainAnswer(500);
    }
    if (std::optional<std::string_view> type = contentTypeFor(name))
        out.headers.set("Content-Type", std::string(*type));
    else if (!defaultType_.empty())
        out.headers.set("Content-Type", defaultType_);
    return out;
}

} // namespace dravo::web
