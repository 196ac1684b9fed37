#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "host/remote_interaction_queue.h"
#include "tests/support/blocked_waiter.h"

namespace velmor {
namespace {

RemoteCommand PointerCommand(uint32_t message, uint64_t a, uint64_t b) {
    RemoteCommand command;
    command.kind = RemoteCommandKind::kRemoteInput;
    command.packet.msg = message;
    command.packet.value = a;
    command.packet.pointerOrValue = b;
    return command;
}

RemoteCommand From(uint64_t viewer, uint32_t message, uint64_t a = 0, uint64_t b = 0) {
    RemoteCommand command = PointerCommand(message, a, b);
    command.viewer = viewer;
    return command;
}

class RemoteInteractionQueueTest : public ::testing::Test {
  protected:
    std::vector<RemoteCommand> Drain() {
        std::vector<RemoteCommand> out;
        RemoteCommand command;
        while (queue_.Pop(command, 0)) {
            out.push_back(command);
        }
        return out;
    }

    RemoteInteractionQueue queue_;
};

TEST_F(RemoteInteractionQueueTest, BackToBackMovesCollapseIntoTheNewestPosition) {
    queue_.Push(PointerCommand(0x200, 0, 10));
    queue_.Push(PointerCommand(0x200, 0, 20));
    const auto commands = Drain();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].packet.pointerOrValue, 20u);
}

TEST_F(RemoteInteractionQueueTest, MovesStayApartAcrossOtherCommandsOrDifferentA) {
    queue_.Push(PointerCommand(0x200, 0, 10));
    queue_.Push(PointerCommand(0x201, 1, 10));
    queue_.Push(PointerCommand(0x200, 0, 30));
    queue_.Push(PointerCommand(0x200, 7, 40));
    RemoteCommand action = PointerCommand(0x200, 7, 50);
    action.kind = RemoteCommandKind::kActionCommand;
    queue_.Push(action);
    const auto commands = Drain();
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[0].packet.pointerOrValue, 10u);
    EXPECT_EQ(commands[1].packet.msg, 0x201u);
    EXPECT_EQ(commands[2].packet.pointerOrValue, 30u);
    EXPECT_EQ(commands[3].packet.pointerOrValue, 40u);
    EXPECT_EQ(commands[4].kind, RemoteCommandKind::kActionCommand);
}

TEST_F(RemoteInteractionQueueTest, PopTimesOutOnAnEmptyQueue) {
    RemoteCommand command;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue_.Pop(command, 20));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST_F(RemoteInteractionQueueTest, StopWakesAWaiterAndStillHandsOutWhatIsQueued) {
    // A waiter inside its wait returns at the stop, not at the end of its minute.
    bool popped = true;
    {
        test::BlockedWaiter waiter([&] {
            RemoteCommand command;
            popped = queue_.Pop(command, 60'000);
        });
        ASSERT_TRUE(waiter.Blocked());
        queue_.Stop();
        EXPECT_TRUE(waiter.Returned(test::kHangLimit)) << "the stop woke nobody";
    }
    EXPECT_FALSE(popped);

    queue_.Push(PointerCommand(0x100, 65, 0));
    RemoteCommand command;
    EXPECT_TRUE(queue_.Pop(command, 60'000));
    // Stopped and empty: no wait at all.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue_.Pop(command, 60'000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(RemoteInteractionQueueTest, ResumeKeepsWhatIsQueuedAndClearsTheStop) {
    // Queued before the consumer starts (again): carried out once it does.
    queue_.Push(PointerCommand(0x100, 65, 0));
    queue_.Stop();
    queue_.Resume();
    EXPECT_EQ(queue_.Size(), 1u);
    RemoteCommand command;
    EXPECT_TRUE(queue_.Pop(command, 0));
    EXPECT_EQ(command.packet.value, 65u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue_.Pop(command, 20));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

// A viewer over its bound loses its own oldest moves, then its oldest presses, then
// releases a later one repeats; the releases that still let go of something stay.
TEST_F(RemoteInteractionQueueTest, AViewerOverItsBoundLosesMovesThenPressesButNoRelease) {
    constexpr size_t kBound = RemoteInteractionQueue::kViewerBound;
    // Moves with differing a do not merge; the key's release comes first.
    queue_.Push(From(1, 0x101, 16));
    for (size_t i = 0; i < kBound / 2; ++i) {
        queue_.Push(From(1, 0x200, i, i));
        queue_.Push(From(1, 0x100, 16));
    }
    queue_.Push(From(1, 0x101, 17));
    // Past the bound by as many again: every move goes, then the oldest presses.
    for (size_t i = 0; i < kBound / 2 + 10; ++i) {
        queue_.Push(From(1, 0x100, 16));
    }
    ASSERT_EQ(queue_.Size(), kBound);
    const auto commands = Drain();
    EXPECT_EQ(commands.front().packet.msg, 0x101u);
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const RemoteCommand& c) { return c.packet.msg == 0x200; }),
              0);
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const RemoteCommand& c) { return c.packet.msg == 0x101; }),
              2);

    // Nothing but releases and lock notices: the repeated ones go, the last of each stay.
    for (size_t i = 0; i < kBound + 5; ++i) {
        queue_.Push(From(1, i % 2 == 0 ? 0x101 : 1249, i % 2 == 0 ? 16 : i % 4));
    }
    queue_.Push(From(1, 0x101, 17));
    const auto releases = Drain();
    ASSERT_FALSE(releases.empty());
    EXPECT_EQ(releases.back().packet.value, 17u);
    EXPECT_TRUE(std::any_of(releases.begin(), releases.end(),
                            [](const RemoteCommand& c) { return c.packet.value == 16; }));
}

// A viewer's flood waits behind every other viewer's input, not the other way round.
TEST_F(RemoteInteractionQueueTest, ViewersAreServedInTurn) {
    for (int i = 0; i < 100; ++i) {
        queue_.Push(From(7, 0x100, 16));
    }
    queue_.Push(From(3, 0x200, 0, 10));
    queue_.Push(From(3, 0x201, 0, 10));
    queue_.Push(From(9, 0x100, 65));
    std::vector<uint64_t> order;
    for (const RemoteCommand& command : Drain()) {
        order.push_back(command.viewer);
    }
    ASSERT_EQ(order.size(), 103u);
    EXPECT_EQ(std::vector<uint64_t>(order.begin(), order.begin() + 6),
              (std::vector<uint64_t>{3, 7, 9, 3, 7, 7}));
}

// A viewer that left acts no more: its queue gives way to the release of what it holds,
// and a stop drops even that (stopping releases everything); another viewer's commands,
// queued while the consumer was stopped, stay.
TEST_F(RemoteInteractionQueueTest, ALeavingViewersCommandsGiveWayToItsRelease) {
    for (int i = 0; i < 10; ++i) {
        queue_.Push(From(4, 0x100, 20));
    }
    queue_.Push(From(5, 1249, kCapsLockOn));
    queue_.Leave(4);
    auto commands = Drain();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].kind, RemoteCommandKind::kReleaseHeldInput);
    EXPECT_EQ(commands[0].viewer, 4u);
    EXPECT_EQ(commands[1].viewer, 5u);

    queue_.Push(From(4, 0x100, 20));
    queue_.Push(From(5, 0x100, 65));
    queue_.Leave(4);
    queue_.Stop();
    queue_.Resume();
    commands = Drain();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].viewer, 5u);
}

}  // namespace
}  // namespace velmor
