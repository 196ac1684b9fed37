#include "viewer/host_silence_watch.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>

#include "platform/clock.h"
#include "tests/support/socket_pair.h"
#include "tests/support/wait_until.h"
#include "viewer/viewer_session_ending.h"

namespace velmor {
namespace {

// The watch reads the session's time on a clock the test moves: a jump of the clock
// between two of its looks is this process not running (a stopped or frozen machine);
// steps it sees one by one are the host saying nothing.
class HostSilenceWatchTest : public ::testing::Test {
  protected:
    HostSilenceWatchTest() : useClock_(clock_) {
        session_.target = "123456789";
        session_.running = true;
    }
    // Moves the clock once the watch is waiting on it.
    void Pass(int64_t ms) {
        ASSERT_TRUE(clock_.WaitForSleepers(1));
        clock_.AdvanceMs(ms);
    }
    std::string Detail() const { return DescribeSessionEnding(session_).detail; }

    platform::ManualClock clock_;
    platform::ScopedClockOverride useClock_;
    ViewerSession session_;
};

// A viewer stopped for 30 s: the host ended the session meanwhile (it reads nothing, so
// the host's word could not reach it). The tab says this computer stopped answering, not
// that the host went silent or closed without a word.
TEST_F(HostSilenceWatchTest, AStallOfThisComputerIsToldAsSuchNotAsTheHostsSilence) {
    {
        HostSilenceWatch watch(session_);
        Pass(30'000);
        ASSERT_TRUE(test::WaitUntil([&] { return session_.ownStallMs.load() >= 28'000; }));
        EXPECT_FALSE(session_.hostSilent.load());
        // The silence counts again from the end of the stall.
        for (int second = 0; second < 10; ++second) {
            Pass(1'000);
        }
        ASSERT_TRUE(clock_.WaitForSleepers(1));
        EXPECT_FALSE(session_.hostSilent.load());
    }
    const std::string detail = Detail();
    EXPECT_NE(detail.find("This computer stopped answering for 2"), std::string::npos) << detail;
    EXPECT_EQ(detail.find("without a word"), std::string::npos) << detail;
}

TEST_F(HostSilenceWatchTest, AHostSilentPastTheLimitEndsTheSessionAsLost) {
    HostSilenceWatch watch(session_);
    const auto limitSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(session_.hostSilenceLimit).count();
    for (int64_t second = 0; second <= limitSeconds && !session_.hostSilent.load(); ++second) {
        Pass(1'000);
    }
    ASSERT_TRUE(test::WaitUntil([&] { return session_.hostSilent.load(); }));
    EXPECT_EQ(session_.ownStallMs.load(), 0);
    EXPECT_NE(Detail().find("Nothing arrived from it for 15 s"), std::string::npos) << Detail();
}

// The host keeps talking while this end's receive loop is busy with what came before (a
// large picture on a short CPU): what waits unread in the socket is the host heard, not
// silent. Once it has all been read, a host that says nothing more is silent again.
TEST_F(HostSilenceWatchTest, BytesWaitingUnreadAreTheHostHeard) {
    test::SocketPair link = test::SocketPair::LoopbackTcp();
    session_.socket = link.Second();
    HostSilenceWatch watch(session_);
    const char said[] = "picture";
    ASSERT_EQ(::send(link.First(), said, sizeof said, 0), ssize_t(sizeof said));
    ASSERT_TRUE(test::WaitUntil([&] {
        int unread = 0;
        return ::recv(link.Second(), &unread, sizeof unread, MSG_PEEK | MSG_DONTWAIT) > 0;
    }));
    const auto limitSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(session_.hostSilenceLimit).count();
    for (int64_t second = 0; second <= 2 * limitSeconds; ++second) {
        Pass(1'000);
    }
    ASSERT_TRUE(clock_.WaitForSleepers(1));
    EXPECT_FALSE(session_.hostSilent.load());

    char read[sizeof said];
    ASSERT_EQ(::recv(link.Second(), read, sizeof read, MSG_WAITALL), ssize_t(sizeof read));
    // Read out, the host is silent again: a second at a time until the watch says so,
    // which ends its looks.
    int64_t seconds = 0;
    while (!session_.hostSilent.load() && seconds <= limitSeconds + 1) {
        ASSERT_TRUE(test::WaitUntil([&] {
            return session_.hostSilent.load() ||
                   clock_.WaitForSleepers(1, std::chrono::milliseconds(0));
        }));
        if (!session_.hostSilent.load()) {
            clock_.AdvanceMs(1'000);
            ++seconds;
        }
    }
    EXPECT_TRUE(test::WaitUntil([&] { return session_.hostSilent.load(); }));
    session_.socket = -1;
}

// No word and no stall here: the one case the tab says the other end closed without one.
TEST_F(HostSilenceWatchTest, ACloseWithNoWordAndNoStallIsSaidSo) {
    session_.ownStallMs = 3'000;  // a short stall is no reason for the host to end it
    EXPECT_NE(Detail().find("without a word"), std::string::npos) << Detail();
}

}  // namespace
}  // namespace velmor
