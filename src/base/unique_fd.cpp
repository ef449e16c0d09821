/*
 * Replaces or gives up a held descriptor, and puts both ends of a new pair straight into owners.
 */
#include "base/unique_fd.h"

#include "base/error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dravo::base {

void UniqueFd::reset(int fd) noexcept
{
    // Resetting to the number already held must not close it, or the object would keep a dead
    // descriptor.
    if (fd_ >= 0 && fd_ != fd)
        ::close(fd_);
    fd_ = fd;
}

bool UniqueFd::close() noexcept
{
    if (fd_ < 0)
        return true;
    // release() comes first, so the destructor cannot close a number that was meanwhile reused.
    return ::close(release()) == 0;
}

Pipe makePipe(const std::string& what)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw SystemError(what + ": " + std::strerror(errno));
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::pair<UniqueFd, UniqueFd> makeSocketPair(const std::string& what)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw SystemError(what + ": " + std::strerror(errno));
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

} // namespace dravo::base
