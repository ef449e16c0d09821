#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace dravo::base {

/// How to start a child process. The child gets exactly the environment given (empty by
/// default), /dev/null as standard input and output, and of this process's descriptors only
/// those named in `descriptors`; every other descriptor is closed, whatever its flags.
struct ChildOptions {
    std::vector<std::string> environment;
    /// The child gets this process's environment instead of `environment`.
    bool inheritEnvironment = false;
    /// The child gets this process's standard input, output and error instead of /dev/null.
    bool inheritStreams = false;
    /// A program name without "/" is looked up on PATH; otherwise it must be an absolute path.
    bool searchPath = false;
    /// Descriptor of this process, and the number it gets in the child (3 and above).
    std::vector<std::pair<int, int>> descriptors;
    /// Descriptor of this process that becomes the child's standard error; -1 for /dev/null.
    int errorOutput = -1;
    /// Descriptor of this process that becomes the child's standard output; -1 for /dev/null.
    int standardOutput = -1;
    /// Descriptor of this process that becomes the child's standard input; -1 for /dev/null.
    int standardInput = -1;
    /// The child leads a process group of its own, and `kill` ends the whole group: what the
    /// child starts (a script's commands) goes with it.
    bool ownGroup = false;
};

/// One child process, owned by this object: destroying it kills the child by its id and
/// reaps it. Used from one thread at a time. Every child is started by one thread of this
/// process that lives as long as the process, so that a child which asks for a parent-death
/// signal gets it when this process ends, never when the thread that made the object ends.
class ChildProcess {
public:
    /// Starts `program` (an absolute path, unless `searchPath` allows a name on PATH) with
    /// `arguments`, the first being the program's name. SystemError when it cannot be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const ChildOptions& options = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    /// Sends SIGKILL to this child, or to its process group when it leads one of its own,
    /// unless it has been reaped.
    void kill();
    /// Waits up to `timeout` for the child to end; its wait status, or nothing while it runs.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    /// The wait status once the child has been reaped.
    std::optional<int> status() const { return status_; }
    /// "exit status 3", "signal 9 (Killed)": the end of a child in words.
    static std::string describe(int waitStatus);

private:
    pid_t pid_ = -1;
    bool ownGroup_ = false;
    std::optional<int> status_;
};

/// Whether `runChild`'s child stays in this process's group, where it shares the terminal (a
/// program that may ask its user something), or leads a group of its own, which goes with it
/// when it is killed (a program that starts others and may hang).
enum class ChildGroup { Shared, Own };

/// How a child process ended.
struct ChildResult {
    /// The exit code, or -1 when it was ended by a signal or by the time-out.
    int exitCode = -1;
    bool timedOut = false;
    bool succeeded() const { return exitCode == 0 && !timedOut; }
};

/// Starts `argv[0]`, found on PATH, with the arguments as given: no shell, the caller's working
/// folder, environment, standard input, output and error, and no other descriptor of this
/// process. Waits at most `timeout`; a child still running then is killed, with its group when
/// `group` is `ChildGroup::Own`, reaped and reported as `timedOut`. Throws SystemError when the
/// program cannot be started, ValueError for an empty argument list.
ChildResult runChild(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     ChildGroup group = ChildGroup::Shared);

} // namespace dravo::base
