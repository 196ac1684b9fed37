/*
 * Checks that WaitForLogPoolDrain gives up with false at its time limit while the pool's only
 * worker is stuck in a sink, and returns true once that worker has written every queued line.
 */
#include "base/log_pool_drain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/base_sink.h>

#include "tests/support/hang_limit.h"

namespace velmor::common {
namespace {

// Holds the pool's worker on the first line it writes until released.
class HeldSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    void Release() {
        {
            // The flag is set under the mutex so the waiting predicate cannot miss it, and
            // notified after the lock is dropped.
            std::lock_guard lock(heldMutex_);
            released_ = true;
        }
        releasedChanged_.notify_all();
    }
    // written_ is atomic so the test thread can read it without taking the sink's mutex.
    int Written() const { return written_.load(); }

  protected:
    void sink_it_(const spdlog::details::log_msg&) override {
        std::unique_lock lock(heldMutex_);
        releasedChanged_.wait(lock, [this] { return released_; });
        ++written_;
    }
    void flush_() override {}

  private:
    std::mutex heldMutex_;
    std::condition_variable releasedChanged_;
    bool released_ = false;
    std::atomic<int> written_{0};
};

TEST(LogPoolDrainTest, EndsOnceTheWorkerWroteWhatWasQueuedAndAtItsLimitWhileItCannot) {
    // One worker and a 64-slot queue, so both lines go through the one held thread in order.
    auto pool = std::make_shared<spdlog::details::thread_pool>(64, 1);
    auto sink = std::make_shared<HeldSink>();
    auto logger = std::make_shared<spdlog::async_logger>("held", sink, pool,
                                                         spdlog::async_overflow_policy::block);
    logger->info("first");
    logger->info("second");

    // The worker is held on "first" with "second" still queued, so the 50 ms wait must run out.
    EXPECT_FALSE(WaitForLogPoolDrain(pool, std::chrono::milliseconds(50)));
    EXPECT_EQ(sink->Written(), 0);

    sink->Release();
    // Once released, the worker writes both lines, so the drain ends before the limit.
    EXPECT_TRUE(WaitForLogPoolDrain(pool, test::kHangLimit));
    EXPECT_EQ(sink->Written(), 2);
}

}  // namespace
}  // namespace velmor::common
