/*
 * Checks that a thread group joins its ended threads on request and reports how many are still
 * running, and that leaving its scope waits for every thread it holds, including one started from
 * inside another of its threads.
 */
#include "platform/thread_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "tests/support/wait_until.h"

namespace velmor::platform {
namespace {

TEST(ThreadGroupTest, FinishedThreadsAreJoinedAndTheGroupWaitsForTheRest) {
    std::atomic<int> ended{0};
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    {
        ThreadGroup group;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(group.Start([&] { ++ended; }));
        // JoinFinished returns how many threads remain, so polling for 0 waits until all three
        // short threads have ended and been joined.
        EXPECT_TRUE(test::WaitUntil([&] { return group.JoinFinished() == 0; }));
        EXPECT_EQ(ended, 3);

        ASSERT_TRUE(group.Start([&] {
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return release; });
            // Starts another from inside: the group's end waits for that one too.
            group.Start([&] { ++ended; });
            ++ended;
        }));
        EXPECT_EQ(group.JoinFinished(), 1u) << "a held thread still runs";
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
    }
    // The three early threads, the held one and the one it started add up to 5.
    EXPECT_EQ(ended, 5) << "the group ended only after every thread of it had";
}

}  // namespace
}  // namespace velmor::platform
