#include "base/child_process.h"
#include "base/error.h"
#include "base/temp_file.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

namespace dravo::base {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, ExitCodesComeBackAndArgumentsPassWithoutAShell)
{
    EXPECT_TRUE(runChild({"true"}, 10s).succeeded());
    EXPECT_EQ(runChild({"sh", "-c", "exit 3"}, 10s).exitCode, 3);
    // One argument with blanks and shell characters arrives as one argument.
    EXPECT_EQ(runChild({"test", "a b;$(false)", "=", "a b;$(false)"}, 10s).exitCode, 0);
    EXPECT_THROW(runChild({"/no/such/program"}, 10s), SystemError);
    EXPECT_THROW(runChild({}, 10s), ValueError);
}

TEST(ChildProcess, AChildPastItsTimeIsKilledAndReported)
{
    const auto start = std::chrono::steady_clock::now();
    const ChildResult r = runChild({"sleep", "30"}, 200ms);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.succeeded());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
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
        file.write(std::string("bytes\0here", 10));
        EXPECT_EQ(file.read(), std::string("bytes\0here", 10));
        TempFile other("dravo-temp-test-", ".pdf");
        EXPECT_NE(other.path(), path);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_THROW(TempFile("../escape", ".pdf"), ValueError);
}

} // namespace
} // namespace dravo::base
