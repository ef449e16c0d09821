#include "base/unique_fd.h"

#include <unistd.h>

namespace dravo::base {

void UniqueFd::reset(int fd) noexcept
{
    if (fd_ >= 0 && fd_ != fd)
        ::close(fd_);
    fd_ = fd;
}

bool UniqueFd::close() noexcept
{
    if (fd_ < 0)
        return true;
    return ::close(release()) == 0;
}

} // namespace dravo::base
