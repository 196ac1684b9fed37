#include "base/log_pool_drain.h"

#include <condition_variable>

#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/base_sink.h>

#include "base/thread_annotations.h"

namespace velmor::common {
namespace {

// A sink whose flush, run by the pool's worker in queue order, says the worker got there.
class DrainMarker final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    bool WaitReached(std::chrono::steady_clock::time_point deadline) {
        MutexLock lock(reachedMutex_);
        return reachedChanged_.wait_until(lock.Native(), deadline,
                                          [this]() REQUIRES(reachedMutex_) { return reached_; });
    }

  protected:
    void sink_it_(const spdlog::details::log_msg&) override {}
    void flush_() override {
        {
            MutexLock lock(reachedMutex_);
            reached_ = true;
        }
        reachedChanged_.notify_all();
    }

  private:
    Mutex reachedMutex_;
    std::condition_variable reachedChanged_;
    bool reached_ GUARDED_BY(reachedMutex_) = false;
};

}  // namespace

bool WaitForLogPoolDrain(const std::shared_ptr<spdlog::details::thread_pool>& pool,
                         std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto marker = std::make_shared<DrainMarker>();
    // Queued like any line; the queued flush keeps this logger and its marker alive
    // should the wait end first.
    auto markerLogger = std::make_shared<spdlog::async_logger>(
        "velmor_drain_marker", marker, pool, spdlog::async_overflow_policy::overrun_oldest);
    markerLogger->flush();
    return marker->WaitReached(deadline);
}

}  // namespace velmor::common
