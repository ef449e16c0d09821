#include "base/temp_file.h"

#include "base/config.h"
#include "base/error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace dravo::base {

TempFile::TempFile(std::string_view prefix, std::string_view suffix)
{
    if (prefix.find('/') != std::string_view::npos || suffix.find('/') != std::string_view::npos)
        throw ValueError("a temporary file name may not name a folder");
    std::string pattern = (std::filesystem::current_path() / std::string(prefix)).string() +
                          "XXXXXX" + std::string(suffix);
    const int fd = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0)
        throw SystemError("cannot create a temporary file: " + std::string(std::strerror(errno)));
    ::close(fd);
    path_ = std::move(pattern);
}

TempFile::~TempFile()
{
    ::unlink(path_.c_str());
}

void TempFile::write(std::string_view data)
{
    const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        throw SystemError("cannot write " + path_ + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw SystemError("cannot write " + path_ + ": " + std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        throw SystemError("cannot write " + path_ + ": " + std::strerror(errno));
}

std::string TempFile::read() const
{
    return readFile(path_);
}

} // namespace dravo::base
