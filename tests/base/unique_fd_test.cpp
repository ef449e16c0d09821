/*
 * Moves, releases and closes descriptors through their owning type and asks the kernel afterwards
 * whether the number is still open. The second test sends a byte through a pipe and both ways
 * through a socket pair.
 */
#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utility>

namespace dravo::base {
namespace {

// fcntl with F_GETFD fails on a closed descriptor. A number reused by a later open would count as
// open again, so the checks come before anything else is opened.
bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesExactlyOnceWhateverWayItsOwnershipGoes)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Plain copies of the numbers, because an owner no longer gives its number once it has been
    // moved from.
    const int readEnd = ends[0];
    const int writeEnd = ends[1];
    {
        UniqueFd first(readEnd);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), readEnd);
        UniqueFd third(writeEnd);
        third = std::move(second); // closes the write end, takes the read end
        EXPECT_FALSE(isOpen(writeEnd));
        EXPECT_TRUE(isOpen(readEnd));
        third = std::move(third);
        EXPECT_TRUE(isOpen(readEnd)); // a move onto itself keeps the descriptor
    }
    EXPECT_FALSE(isOpen(readEnd));

    ASSERT_EQ(::pipe(ends), 0);
    int kept = -1;
    {
        UniqueFd owner(ends[0]);
        // Released, the descriptor outlives its owner, and the test has to close it.
        kept = owner.release();
        UniqueFd closing(ends[1]);
        EXPECT_TRUE(closing.close());
        EXPECT_FALSE(closing);
        EXPECT_FALSE(isOpen(ends[1]));
        EXPECT_TRUE(closing.close()); // nothing left to close
    }
    EXPECT_TRUE(isOpen(kept));
    ::close(kept);
}

TEST(UniqueFd, PipesAndSocketPairsComeConnectedAndClosedOnExec)
{
    Pipe pipe = makePipe("pipe");
    auto [one, other] = makeSocketPair("socket pair");
    const std::pair<int, int> ends[] = {
        {pipe.write.get(), pipe.read.get()}, {one.get(), other.get()}, {other.get(), one.get()}};
    for (const auto& [from, to] : ends) {
        EXPECT_EQ(::fcntl(from, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        EXPECT_EQ(::fcntl(to, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        ASSERT_EQ(::write(from, "x", 1), 1);
        char c = 0;
        ASSERT_EQ(::read(to, &c, 1), 1);
        EXPECT_EQ(c, 'x');
    }
    const int readEnd = pipe.read.get();
    // Assigning an empty pair closes the ends held before.
    pipe = Pipe{};
    EXPECT_FALSE(isOpen(readEnd));
}

} // namespace
} // namespace dravo::base
