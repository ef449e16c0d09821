#pragma once

#include "base/unique_fd.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace dravo::devices::watchfolder {

/// Tells a scan whether to pass over an entry: true for one that arrived after the watch
/// began, which its own event brings, and for everything once the watcher is stopping.
using PassOver = std::function<bool(const std::filesystem::path& path)>;

/// What a watcher reports, on its own thread, one call after the other.
struct FolderEvents {
    /// An entry was written and closed in the folder, or a folder was made there: its path.
    std::function<void(const std::string& path)> created;
    /// A move or rename gave an entry a name in the folder: its new path.
    std::function<void(const std::string& path)> moved;
    /// The first call, once the watch is in place: the entries that lie in the folder already,
    /// less those that `passOver` names. Also called after the kernel's queue overflowed and
    /// events were lost; `passOver` then names none but at a stop.
    std::function<void(const PassOver& passOver)> scan;
};

/// Watches the entries directly inside one folder through inotify, on a thread of its own.
///
/// A file counts as arrived when its writer closes it, never at its creation, so that a file
/// written slowly is seen whole. The scan of what was there before runs on the same thread,
/// so that a file that arrives meanwhile is read once and only when it is complete. The
/// kernel sees only what this machine does: on a network mount, files written by other hosts
/// raise no event.
///
/// Construction starts the thread and throws SystemError when the folder cannot be watched.
/// An exception that leaves a callback is logged and the next event follows. `stop` wakes the
/// thread, lets the callback under way finish and waits for the thread; it and the destructor
/// may be called from any thread but the watcher's own.
class FolderWatcher {
public:
    FolderWatcher(const std::filesystem::path& folder, FolderEvents events);
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    /// Ends the watch. Idempotent.
    void stop();

private:
    void run();
    void scan(bool first);
    /// Reads what the kernel has queued without waiting, into `backlog_` and `arrived_`.
    void drain();
    /// Hands events to the callbacks; false once the folder itself is gone.
    bool dispatch(const char* buffer, std::size_t size);

    std::filesystem::path folder_;
    FolderEvents events_;
    base::UniqueFd inotify_;
    base::UniqueFd wake_; // an eventfd that `stop` signals
    std::atomic<bool> stopping_{false};
    /// Events read during the first scan and handed on after it.
    std::vector<char> backlog_;
    /// Names that were created or moved in while the first scan ran.
    std::set<std::string> arrived_;
    std::thread thread_;
};

} // namespace dravo::devices::watchfolder
