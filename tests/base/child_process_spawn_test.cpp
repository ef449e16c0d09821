/*
 * Starts real programs through ChildProcess and has them report, over a pipe, which environment
 * and descriptors reached them. Each pipe test follows the same order: start the child, close the
 * parent's write end, read to the end, then wait for the exit status. The last test covers
 * time-out, kill and failed starts.
 */
#include "base/child_process.h"
#include "base/error.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "support/eventually.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace dravo::base;

namespace {

std::string readAll(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    // Read gives 0 once no process holds the write end open any more, so the loop ends with the
    // child's output complete.
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

} // namespace

TEST(ChildProcess, HandsOnOnlyTheGivenEnvironmentAndDescriptors)
{
    Pipe pipe = makePipe("pipe");
    // A descriptor without close-on-exec must not reach the child either.
    const UniqueFd leaked(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(leaked);
    std::string output;
    {
        // The shell turns the doubled backslash into one, so tr gets \n and joins the environment
        // into one line. The echo ends that line, and the descriptor list follows it.
        ChildProcess child(
            "/bin/sh",
            {"sh", "-c",
             "/usr/bin/env | /usr/bin/tr \"\\\\n\" \" \" >&3; echo >&3; ls /proc/self/fd >&3"},
            ChildOptions{.environment = {"FOO=bar"}, .descriptors = {{pipe.write.get(), 3}}});
        // While this process kept its own write end, readAll would wait for ever, even after the
        // child had ended.
        pipe.write.reset();
        output = readAll(pipe.read.get());
        const auto status = child.wait(dravo::testing::patience);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << ChildProcess::describe(*status);
    }
    // The shell adds PWD of its own; nothing else of this process's environment shows.
    std::string environment;
    for (const auto& entry : split(output.substr(0, output.find('\n')), ' '))
        if (!entry.empty() && entry.rfind("PWD=", 0) != 0)
            environment += entry + ";";
    EXPECT_EQ(environment, "FOO=bar;");
    std::string fds = output.substr(output.find('\n') + 1);
    // ls itself holds one descriptor open on the listed folder.
    EXPECT_EQ(fds, "0\n1\n2\n3\n4\n") << fds;
}

TEST(ChildProcess, ADescriptorBelowTheHighestHandedOnDoesNotReachTheChild)
{
    Pipe pipe = makePipe("pipe");
    const UniqueFd stray(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(stray);
    // Three above the stray one leaves the stray descriptor below the target, where closing just
    // the numbers above the target would miss it.
    const int target = stray.get() + 3;
    std::string listed;
    {
        ChildProcess child("/bin/sh", {"sh", "-c", "ls /proc/self/fd >&" + std::to_string(target)},
                           ChildOptions{.descriptors = {{pipe.write.get(), target}}});
        pipe.write.reset();
        listed = readAll(pipe.read.get());
        ASSERT_TRUE(child.wait(dravo::testing::patience));
    }
    // ls holds one descriptor of its own on the listed folder, the lowest free one.
    EXPECT_EQ(listed, "0\n1\n2\n3\n" + std::to_string(target) + "\n") << listed;
}

TEST(ChildProcess, KillsItsChildByIdAndSaysHowItEnded)
{
    ChildProcess child("/bin/sleep", {"sleep", "30"});
    // An empty result means the child still runs after the wait, and the same object can be killed
    // and waited for again.
    EXPECT_FALSE(child.wait(std::chrono::milliseconds(20)));
    child.kill();
    const auto status = child.wait(dravo::testing::patience);
    ASSERT_TRUE(status);
    EXPECT_EQ(ChildProcess::describe(*status), "signal 9 (Killed)");
    // A bare name is refused with ValueError, while a full path that cannot be started fails in
    // the constructor, not in a later wait.
    EXPECT_THROW(ChildProcess("sleep", {"sleep"}), ValueError);
    EXPECT_THROW(ChildProcess("/nonexistent/program", {"x"}), SystemError);
}
