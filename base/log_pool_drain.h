#pragma once

#include <chrono>
#include <memory>

namespace spdlog::details {
class thread_pool;
}

namespace velmor::common {

// Waits until the worker of `pool` (one worker) has taken out every entry queued before
// this call, at most `limit`; true when it did. The worker announces it: a marker queued
// behind those entries signals when the worker reaches it.
bool WaitForLogPoolDrain(const std::shared_ptr<spdlog::details::thread_pool>& pool,
                         std::chrono::steady_clock::duration limit);

}  // namespace velmor::common
