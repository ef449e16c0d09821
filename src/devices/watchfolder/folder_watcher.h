#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace dravo::devices::watchfolder {

/// What a watcher reports, on its own thread, one call after the other.
struct FolderEvents {
    /// An entry was written and closed in the folder, or a folder was made there: its path.
    std::function<void(const std::string& path)> created;
    /// A move or rename gave an entry a name in the folder: its new path.
    std::function<void(const std::string& path)> moved;
    /// Events were lost because the kernel's queue overflowed: look at the whole folder again.
    std::function<void()> rescan;
};

/// Watches the entries directly inside one folder through inotify, on a thread of its own.
///
/// A file counts as arrived when its writer closes it, never at its creation, so that a file
/// written slowly is seen whole. The kernel sees only what this machine does: on a network
/// mount, files written by other hosts raise no event.
///
/// Construction starts the thread and throws SystemError when the folder cannot be watched.
/// An exception that leaves a callback is logged and the next event follows. `stop` wakes the
/// thread and waits for the callback under way; it and the destructor may be called from any
/// thread but the watcher's own.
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
    /// Hands one read of events to the callbacks; false once the folder itself is gone.
    bool dispatch(const char* buffer, std::size_t size);

    std::filesystem::path folder_;
    FolderEvents events_;
    int inotify_ = -1;
    int wake_ = -1; // an eventfd that `stop` signals
    std::thread thread_;
};

} // namespace dravo::devices::watchfolder
