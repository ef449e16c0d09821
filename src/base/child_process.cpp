#include "base/child_process.h"

#include "base/error.h"

#include <cerrno>
#include <cstring>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace dravo::base {

namespace {

int exitCodeOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

ChildResult runChild(const std::vector<std::string>& argv, std::chrono::milliseconds timeout)
{
    if (argv.empty())
        throw ValueError("no program to run");
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    const int failed = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (failed)
        throw SystemError("cannot start " + argv[0] + ": " + std::strerror(failed));

    // Polls with a growing pause: converters end in milliseconds, a hung one is bounded.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return {exitCodeOf(status), false};
        if (done < 0 && errno != EINTR)
            throw SystemError("cannot wait for " + argv[0] + ": " + std::strerror(errno));
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return {-1, true};
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20'000));
    }
}

} // namespace dravo::base
