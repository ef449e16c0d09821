/*
 * Covers runChild, which starts a command, waits up to a limit and returns exit code and time-out
 * flag in one result, and TempFile, whose file goes with its owner. The group test joins the two:
 * a script leaves the process id of its background command in a temporary file, and the helpers
 * here look that process up in /proc.
 */
#include "base/child_process.h"
#include "base/error.h"
#include "base/temp_file.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace dravo::base {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, ExitCodesComeBackAndArgumentsPassWithoutAShell)
{
    EXPECT_TRUE(runChild({"true"}, 10s).succeeded());
    EXPECT_EQ(runChild({"sh", "-c", "exit 3"}, 10s).exitCode, 3);
    // One argument with blanks and shell characters arrives as one argument.
    EXPECT_EQ(runChild({"test", "a b;$(false)", "=", "a b;$(false)"}, 10s).exitCode, 0);
    // A program that cannot be started is an exception, not an exit code, and so is an empty
    // command.
    EXPECT_THROW(runChild({"/no/such/program"}, 10s), SystemError);
    EXPECT_THROW(runChild({}, 10s), ValueError);
}

TEST(ChildProcess, AChildPastItsTimeIsKilledAndReported)
{
    const auto start = std::chrono::steady_clock::now();
    const ChildResult r = runChild({"sleep", "30"}, 200ms);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.succeeded());
    // The wide limit allows for a slow machine yet stays well below the 30 seconds the child would
    // sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

/// False once `pid` is gone or only waits to be reaped by whoever adopted it.
bool running(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    // The program name stands in parentheses and may itself hold a closing one, so the state is
    // looked for after the last: "12 (sleep) Z 1" gives " Z ".
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || line.compare(close + 1, 3, " Z ") != 0;
}

bool endsSoon(pid_t pid)
{
    // Polls for about two seconds at most, 200 rounds of 10 ms, since a killed process may take a
    // moment to vanish.
    for (int i = 0; i < 200 && running(pid); ++i)
        std::this_thread::sleep_for(10ms);
    return !running(pid);
}

TEST(ChildProcess, AChildInAGroupOfItsOwnTakesWhatItStartedWithItWhenPastItsTime)
{
    // A script whose command outlives it: the shell is killed at the time-out, its sleep only
    // when the kill reaches the whole group.
    for (const ChildGroup group : {ChildGroup::Own, ChildGroup::Shared}) {
        TempFile pidFile("dravo-child-test-", ".pid");
        // The final wait keeps the shell alive beyond 300 ms; without it the script would end at
        // once and no time-out would occur.
        const ChildResult r = runChild(
            {"sh", "-c", "sleep 60 & echo $! > " + pidFile.path() + "; wait"}, 300ms, group);
        EXPECT_TRUE(r.timedOut);
        const pid_t sleeper = std::stoi(pidFile.read());
        if (group == ChildGroup::Own) {
            EXPECT_TRUE(endsSoon(sleeper)) << "the script's sleep stayed behind";
        } else {
            // This process is not ended by the time-out, so the test has to kill it or it would
            // sleep on for the rest of its minute.
            EXPECT_TRUE(running(sleeper)) << "a shared group leaves the script's commands alone";
            ::kill(sleeper, SIGKILL);
        }
    }
}

TEST(TempFile, LivesInTheWorkingFolderUntilItsOwnerGoes)
{
    std::string path;
    {
        TempFile file("dravo-temp-test-", ".pdf");
        path = file.path();
        EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::current_path());
        EXPECT_TRUE(
            std::filesystem::path(path).filename().string().starts_with("dravo-temp-test-"));
        EXPECT_TRUE(path.ends_with(".pdf"));
        EXPECT_EQ(file.read(), "");
        // The explicit length of 10 carries the zero byte and what follows; built from the bare
        // literal, the string would end after "bytes".
        file.write(std::string("bytes\0here", 10));
        EXPECT_EQ(file.read(), std::string("bytes\0here", 10));
        TempFile other("dravo-temp-test-", ".pdf");
        EXPECT_NE(other.path(), path);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    // A prefix that would lead out of the working folder is refused.
    EXPECT_THROW(TempFile("../escape", ".pdf"), ValueError);
}

} // namespace
} // namespace dravo::base
