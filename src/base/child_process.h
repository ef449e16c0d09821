#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace dravo::base {

/// How a child process ended.
struct ChildResult {
    /// The exit code, or -1 when it was ended by a signal or by the time-out.
    int exitCode = -1;
    bool timedOut = false;
    bool succeeded() const { return exitCode == 0 && !timedOut; }
};

/// Starts `argv[0]`, found on PATH, with the arguments as given: no shell, the caller's working
/// folder, standard input, output and error. Descriptors opened by this program are not passed
/// on (they are opened close-on-exec). Waits at most `timeout`; a child still running then is
/// killed, reaped and reported as `timedOut`. Throws SystemError when the program cannot be
/// started, ValueError for an empty argument list.
ChildResult runChild(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

} // namespace dravo::base
