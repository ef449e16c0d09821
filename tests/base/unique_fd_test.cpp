#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utility>

namespace dravo::base {
namespace {

bool isOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesExactlyOnceWhateverWayItsOwnershipGoes)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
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

} // namespace
} // namespace dravo::base
