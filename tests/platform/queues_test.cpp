/*
 * Tests the serial queue, which runs posted tasks one at a time in posted order and can be
 * drained, stopped and asked whether it is current. It also tests the main queue, whose tasks wait
 * until PumpMainQueue runs them, or go to an installed backend instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/main_queue.h"
#include "platform/serial_queue.h"

namespace velmor::platform {
namespace {

TEST(SerialQueueTest, RunsTasksInPostedOrderOneAtATime) {
    SerialQueue queue("test.serial");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> posters;
    for (int i = 0; i < 200; ++i) {
        queue.Post([&, i] {
            // fetch_add returns the count from before this task entered, so any nonzero value
            // means another task was running at the same time.
            if (running.fetch_add(1) != 0) {
                overlapped = true;
            }
            // order has no lock of its own; only the one-at-a-time running keeps these pushes from
            // racing.
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    // Drain returns after every task posted before it has run, so order can be read afterwards.
    queue.Drain();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(SerialQueueTest, StopRunsPendingTasksThenRefusesNewOnes) {
    SerialQueue queue("test.stop");
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i) {
        queue.Post([&ran] {
            // Each task sleeps so that many are still pending when Stop is called, and Stop must
            // still run all of them.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ++ran;
        });
    }
    queue.Stop();
    EXPECT_EQ(ran, 50);
    // Once stopped, Post returns false and the task never runs.
    EXPECT_FALSE(queue.Post([&ran] { ++ran; }));
    EXPECT_EQ(ran, 50);
}

TEST(SerialQueueTest, TaskSeesItsOwnQueueAsCurrent) {
    SerialQueue queue("test.current");
    std::atomic<bool> current{false};
    queue.Post([&] { current = queue.IsCurrent(); });
    queue.Drain();
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue.IsCurrent());
}

TEST(MainQueueTest, PumpRunsTasksFromOtherThreadsAndTheirFollowUps) {
    std::vector<std::string> seen;
    std::thread engine([&seen] {
        PostToMainQueue([&seen] {
            seen.push_back("first");
            PostToMainQueue([&seen] { seen.push_back("follow-up"); });
        });
    });
    engine.join();
    // Tasks posted from another thread run only when the main queue is pumped.
    EXPECT_TRUE(seen.empty());  // never inline
    // The follow-up posted during the pump runs in the same call, so the count is 2.
    EXPECT_EQ(PumpMainQueue(), 2u);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "follow-up"}));
    EXPECT_EQ(PumpMainQueue(), 0u);
}

TEST(MainQueueTest, InstalledBackendReceivesTasks) {
    std::vector<MainTask> captured;
    SetMainQueueBackend([&captured](MainTask task) { captured.push_back(std::move(task)); });
    int ran = 0;
    PostToMainQueue([&ran] { ++ran; });
    // Passing nullptr removes the backend again.
    SetMainQueueBackend(nullptr);
    ASSERT_EQ(captured.size(), 1u);
    // The pump finds nothing queued, because the task went only to the backend.
    EXPECT_EQ(PumpMainQueue(), 0u);
    captured[0]();
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace velmor::platform
