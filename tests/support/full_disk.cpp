// A full disk for a process that runs under LD_PRELOAD with this library, without root and
// without a file system of its own. DRAVO_FULL_DISK names a control file. While it is absent,
// every write goes through. Once it exists, it holds the number of bytes by which files may
// still grow (empty means none); writes beyond that fail with ENOSPC, as on a disk that has
// filled up. As there, a write over bytes a file already has needs no new room and goes through,
// a file that is cut shorter frees its room, and so do writes to pipes, sockets and terminals, so
// the process still logs and answers. The budget restarts whenever the control file changes, and
// space returns when it is removed.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

struct Budget {
    std::mutex mutex;
    bool full = false;
    timespec seen{};
    ino_t inode = 0;
    std::int64_t left = 0;
};

Budget& budget()
{
    static Budget b;
    return b;
}

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

/// Reads the budget from the control file, with the libc calls themselves, never through the
/// wrappers below.
std::int64_t readBudget(const char* path)
{
    static auto realRead = next<ssize_t (*)(int, void*, size_t)>("read");
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[32] = {};
    ssize_t n = realRead(fd, text, sizeof text - 1);
    ::close(fd);
    return n > 0 ? std::strtoll(text, nullptr, 10) : 0;
}

/// Whether the disk is full now, with the budget read again when the control file changed.
bool refreshLocked(Budget& b)
{
    const char* path = std::getenv("DRAVO_FULL_DISK");
    struct stat control {};
    if (!path || stat(path, &control) != 0) {
        b.full = false;
        return false;
    }
    if (!b.full || control.st_ino != b.inode || control.st_mtim.tv_sec != b.seen.tv_sec ||
        control.st_mtim.tv_nsec != b.seen.tv_nsec) {
        b.full = true;
        b.inode = control.st_ino;
        b.seen = control.st_mtim;
        b.left = readBudget(path);
    }
    return true;
}

/// Gives back the room of a regular file that `cut` shortens; `cut` returns 0 on success.
template <typename Cut>
int shorten(int fd, off_t length, Cut cut)
{
    struct stat before {};
    const bool known = fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
    const int rc = cut();
    if (rc == 0 && known && length < before.st_size) {
        Budget& b = budget();
        std::lock_guard lock(b.mutex);
        if (refreshLocked(b))
            b.left += before.st_size - length;
    }
    return rc;
}

/// How many of `wanted` bytes to `fd`, from offset `at` (-1: the file's own position), may be
/// written: all of them for anything but a regular file, for a write within the file's present
/// size, or while the disk has room; -1 once it has none.
ssize_t allowed(int fd, size_t wanted, off_t at = -1)
{
    struct stat target {};
    if (fstat(fd, &target) != 0 || !S_ISREG(target.st_mode))
        return static_cast<ssize_t>(wanted);
    if (at < 0)
        at = (fcntl(fd, F_GETFL) & O_APPEND) ? target.st_size : lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && at + static_cast<off_t>(wanted) <= target.st_size)
        return static_cast<ssize_t>(wanted);
    Budget& b = budget();
    std::lock_guard lock(b.mutex);
    if (!refreshLocked(b))
        return static_cast<ssize_t>(wanted);
    if (b.left <= 0)
        return -1;
    const auto granted =
        static_cast<std::int64_t>(wanted) < b.left ? static_cast<std::int64_t>(wanted) : b.left;
    b.left -= granted;
    return static_cast<ssize_t>(granted);
}

ssize_t noSpace()
{
    errno = ENOSPC;
    return -1;
}

} // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size)
{
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    ssize_t n = allowed(fd, size);
    return n < 0 ? noSpace() : real(fd, data, static_cast<size_t>(n));
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t at)
{
    static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    ssize_t n = allowed(fd, size, at);
    return n < 0 ? noSpace() : real(fd, data, static_cast<size_t>(n), at);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t at)
{
    static auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    ssize_t n = allowed(fd, size, at);
    return n < 0 ? noSpace() : real(fd, data, static_cast<size_t>(n), at);
}

ssize_t writev(int fd, const struct iovec* parts, int count)
{
    static auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    size_t size = 0;
    for (int i = 0; i < count; ++i)
        size += parts[i].iov_len;
    // A vector is written whole or not at all: a short vector write is rare enough on a real
    // disk that callers need not be shown one here.
    return allowed(fd, size) < static_cast<ssize_t>(size) ? noSpace() : real(fd, parts, count);
}

int fallocate(int fd, int mode, off_t at, off_t length)
{
    static auto real = next<int (*)(int, int, off_t, off_t)>("fallocate");
    if (allowed(fd, static_cast<size_t>(length), at) < length)
        return static_cast<int>(noSpace());
    return real(fd, mode, at, length);
}

int posix_fallocate(int fd, off_t at, off_t length)
{
    static auto real = next<int (*)(int, off_t, off_t)>("posix_fallocate");
    if (allowed(fd, static_cast<size_t>(length), at) < length)
        return ENOSPC;
    return real(fd, at, length);
}

/// A file cut shorter gives its room back, as on a real disk: a database that rebuilds a file
/// from scratch (the index of its write-ahead log, on its first open) can do so on a full disk.
int ftruncate(int fd, off_t length)
{
    static auto real = next<int (*)(int, off_t)>("ftruncate");
    return shorten(fd, length, [&] { return real(fd, length); });
}

int ftruncate64(int fd, off64_t length)
{
    static auto real = next<int (*)(int, off64_t)>("ftruncate64");
    return shorten(fd, length, [&] { return real(fd, length); });
}

} // extern "C"
