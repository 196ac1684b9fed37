#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/main_queue.h"
#include "tests/support/hang_limit.h"

namespace velmor::test {

// The one way a test waits for what another thread, process or server does: it checks
// `done` until it holds, at most `limit`, and says whether it held. A test waits on the
// event it needs this way and never for a fixed time, so a busy machine makes it slower,
// never wrong. `step` is how long to let the other side run between two checks.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = kHangLimit,
                      std::chrono::microseconds step = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

// WaitUntil for a test thread that plays the interface thread meanwhile: between two
// checks it runs what the main queue holds, and with nothing there it waits for the
// next task, at most `step`.
inline bool WaitUntilPumping(const std::function<bool()>& done,
                             std::chrono::milliseconds limit = kHangLimit,
                             std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        if (platform::PumpMainQueue() == 0) {
            platform::WaitForMainQueueTask(step);
        }
    }
    return true;
}

}  // namespace velmor::test
