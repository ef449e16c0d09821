#pragma once

#include <string>
#include <utility>

namespace dravo::base {

/// The one owner of a file descriptor: closes it when it goes, and moves but never copies.
/// A negative number means no descriptor. Closing in the destructor ignores a failure; where
/// a failed close can lose written bytes, call `close()` and look at its result.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    /// Gives the descriptor up without closing it.
    int release() noexcept
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    /// Closes the descriptor held (if any) and takes `fd`.
    void reset(int fd = -1) noexcept;
    /// Closes now. False (with `errno` set) when the system reports a failure; the descriptor
    /// is given up either way, since Linux never lets a failed close be retried.
    bool close() noexcept;

private:
    int fd_ = -1;
};

/// Both ends of a new pipe, closed on exec.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

/// A new pipe; SystemError "`what`: reason" when the system gives none.
Pipe makePipe(const std::string& what);

/// Both ends of a new Unix stream socket pair, closed on exec; SystemError "`what`: reason"
/// when the system gives none.
std::pair<UniqueFd, UniqueFd> makeSocketPair(const std::string& what);

} // namespace dravo::base
