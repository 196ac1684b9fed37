#include <gtest/gtest.h>

#include <chrono>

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

class RemoteInteractionQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { queue_.Reset(); }
    void TearDown() override { queue_.Reset(); }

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

TEST_F(RemoteInteractionQueueTest, ResetDropsCommandsAndClearsTheStop) {
    queue_.Push(PointerCommand(0x100, 65, 0));
    queue_.Stop();
    queue_.Reset();
    EXPECT_EQ(queue_.Size(), 0u);
    RemoteCommand command;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue_.Pop(command, 20));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace velmor
