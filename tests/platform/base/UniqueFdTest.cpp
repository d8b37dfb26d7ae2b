/*
 * Tests platform::UniqueFd, a single owner of a file descriptor, using both ends of real pipes.
 * isOpen asks the kernel whether a number is still a live descriptor, so each close or non-close
 * shows up directly. The tests cover moves, release, reset, self-move assignment, negative values
 * and errno preservation.
 */
#include "base/UniqueFd.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

using platform::UniqueFd;

namespace {

bool isOpen(int fd)
{
    // F_GETFD fails with -1 on a number that is no longer an open descriptor.
    return ::fcntl(fd, F_GETFD) != -1;
}

// The two ends of a new pipe.
std::pair<int, int> makePipe()
{
    int fds[2] = {-1, -1};
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    return {fds[0], fds[1]};
}

} // namespace

TEST(UniqueFd, ClosesItsDescriptorOnceAndAMovedFromOwnerClosesNothing)
{
    const auto [readEnd, writeEnd] = makePipe();
    UniqueFd first(readEnd);
    {
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(first.get(), -1);
        EXPECT_EQ(second.get(), readEnd);
    }
    // Closing readEnd frees its number. POSIX gives each new descriptor the lowest free number, so
    // the dup that follows gets readEnd's number back.
    EXPECT_FALSE(isOpen(readEnd));
    // The number goes to the next descriptor opened: the moved-from owner
    // must leave that one alone.
    const int reused = ::dup(writeEnd);
    ASSERT_EQ(reused, readEnd);
    // Both the assignment and the reset act on an owner that was moved from; if either closed
    // readEnd's old number, the reused descriptor would be gone.
    first = UniqueFd();
    first.reset();
    EXPECT_TRUE(isOpen(reused));
    ::close(reused);
    ::close(writeEnd);
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOver)
{
    const auto [readEnd, writeEnd] = makePipe();
    int released = -1;
    {
        UniqueFd owner(readEnd);
        released = owner.release();
        EXPECT_FALSE(owner);
    }
    EXPECT_EQ(released, readEnd);
    EXPECT_TRUE(isOpen(readEnd));
    ::close(readEnd);
    ::close(writeEnd);
}

TEST(UniqueFd, ResetAndMoveAssignmentCloseWhatWasHeld)
{
    const auto [readEnd, writeEnd] = makePipe();
    UniqueFd owner(readEnd);
    owner.reset(writeEnd);
    EXPECT_FALSE(isOpen(readEnd));
    EXPECT_EQ(owner.get(), writeEnd);

    const auto [otherRead, otherWrite] = makePipe();
    owner = UniqueFd(otherRead);
    EXPECT_FALSE(isOpen(writeEnd));
    EXPECT_TRUE(isOpen(otherRead));
    // Self-move assignment must keep the descriptor open rather than close it and then keep a dead
    // number.
    owner = std::move(owner);
    EXPECT_TRUE(isOpen(otherRead));
    owner.reset();
    EXPECT_FALSE(isOpen(otherRead));
    ::close(otherWrite);
}

TEST(UniqueFd, NegativeMeansNone)
{
    const UniqueFd none(-5);
    EXPECT_FALSE(none);
    EXPECT_EQ(none.get(), -1);
    EXPECT_FALSE(UniqueFd());
}

TEST(UniqueFd, ClosingLeavesErrnoAsItWas)
{
    const auto [readEnd, writeEnd] = makePipe();
    ::close(writeEnd);
    // The second pass resets an owner of an already closed number, so close fails inside reset;
    // errno must still read ENOSPC afterwards.
    for (const int fd : {readEnd, writeEnd}) { // open, then already closed
        errno = ENOSPC;
        UniqueFd(fd).reset();
        EXPECT_EQ(errno, ENOSPC) << fd;
    }
}
