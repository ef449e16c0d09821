#include "devices/watchfolder/folder_watcher.h"

#include "base/error.h"
#include "base/format.h"
#include "base/log.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace dravo::devices::watchfolder {

namespace {

base::Logger& log()
{
    return base::logger("enterprisead");
}

constexpr std::size_t kBufferSize = 64 * 1024;

constexpr std::uint32_t kMask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

base::SystemError systemError(const std::string& what)
{
    return base::SystemError(base::format("{}: {}", what, std::strerror(errno)));
}

} // namespace

FolderWatcher::FolderWatcher(const std::filesystem::path& folder, FolderEvents events)
    : folder_(folder), events_(std::move(events))
{
    inotify_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_)
        throw systemError("Cannot watch folders");
    if (inotify_add_watch(inotify_.get(), folder_.c_str(), kMask) < 0)
        throw systemError(base::format("Cannot watch {}", folder_.string()));
    wake_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake_)
        throw systemError("Cannot make the watcher's wake-up");
    thread_ = std::thread([this] { run(); });
}

FolderWatcher::~FolderWatcher()
{
    stop();
}

void FolderWatcher::stop()
{
    if (!thread_.joinable())
        return;
    stopping_ = true;
    const std::uint64_t one = 1;
    if (::write(wake_.get(), &one, sizeof one) < 0)
        log().error("Cannot wake the watcher of {}: {}", folder_.string(), std::strerror(errno));
    thread_.join();
}

void FolderWatcher::run()
{
    scan(true);
    if (!dispatch(backlog_.data(), backlog_.size()))
        return;
    backlog_.clear();
    arrived_.clear();
    alignas(inotify_event) char buffer[kBufferSize];
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    while (!stopping_) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            log().error("Watching {} failed: {}", folder_.string(), std::strerror(errno));
            return;
        }
        if (fds[1].revents)
            return;
        const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            log().error("Watching {} failed: {}", folder_.string(), std::strerror(errno));
            return;
        }
        if (!dispatch(buffer, static_cast<std::size_t>(n)))
            return;
    }
}

void FolderWatcher::scan(bool first)
{
    // The first scan pulls in the kernel's queue before each entry: an entry whose creation or
    // arrival is queued came after the watch began, and its own event will hand it on whole.
    PassOver passOver = [this, first](const std::filesystem::path& path) {
        if (stopping_)
            return true;
        if (!first)
            return false;
        drain();
        return arrived_.contains(path.filename().string());
    };
    try {
        events_.scan(passOver);
    } catch (const std::exception&) {
        log().exception("Scanning {}", folder_.string());
    }
}

void FolderWatcher::drain()
{
    alignas(inotify_event) char buffer[kBufferSize];
    for (;;) {
        const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR)
                log().error("Watching {} failed: {}", folder_.string(), std::strerror(errno));
            return;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += sizeof(inotify_event) + event->len;
            if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0)
                arrived_.insert(event->name);
        }
        backlog_.insert(backlog_.end(), buffer, buffer + n);
    }
}

bool FolderWatcher::dispatch(const char* buffer, std::size_t size)
{
    for (std::size_t at = 0; at < size && !stopping_;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += sizeof(inotify_event) + event->len;
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
            log().error("The watched folder {} is gone; nothing arriving there is seen any more",
                        folder_.string());
            return false;
        }
        try {
            if (event->mask & IN_Q_OVERFLOW) {
                log().warning("Events of {} were lost; looking at the whole folder again",
                              folder_.string());
                scan(false);
                continue;
            }
            const std::string path = (folder_ / event->name).string();
            if (event->mask & IN_MOVED_TO)
                events_.moved(path);
            else if (event->mask & IN_CLOSE_WRITE)
                events_.created(path);
            else if ((event->mask & IN_CREATE) && (event->mask & IN_ISDIR))
                events_.created(path); // a folder is never written and closed
        } catch (const std::exception&) {
            log().exception("Event in {}", folder_.string());
        }
    }
    return true;
}

} // namespace dravo::devices::watchfolder
