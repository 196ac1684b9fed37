/*
 * Holds one process-wide queue state. PostToMainQueue hands each task to the installed backend, or
 * else appends it to pending and notifies posted. PumpMainQueue drains pending on its caller, one
 * task per lock, so tasks that those tasks post run in the same call. WaitForMainQueueTask waits
 * on posted until pending holds a task. The mutex guards backend and pending, but it is never held
 * while a task or the backend runs.
 */
#include "platform/main_queue.h"

#include <deque>
#include <mutex>

#include "platform/wake_signal.h"

namespace velmor::platform {
namespace {

// Process-wide because the interface thread is: every engine thread posts to the one
// queue its event loop runs.
struct MainQueueState {
    std::mutex mutex;
    std::function<void(MainTask)> backend;
    std::deque<MainTask> pending;
    WakeSignal posted;
};

MainQueueState& State() {
    static MainQueueState state;
    return state;
}

}  // namespace

void PostToMainQueue(MainTask task) {
    auto& state = State();
    std::unique_lock lock(state.mutex);
    if (state.backend) {
        // Running a copy outside the lock means a backend that posts again or replaces itself does
        // not deadlock.
        auto backend = state.backend;
        lock.unlock();
        backend(std::move(task));
        return;
    }
    state.pending.push_back(std::move(task));
    lock.unlock();
    state.posted.Notify();
}

void SetMainQueueBackend(std::function<void(MainTask)> backend) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.backend = std::move(backend);
}

std::size_t PumpMainQueue() {
    auto& state = State();
    std::size_t ran = 0;
    for (;;) {
        MainTask task;
        {
            std::lock_guard lock(state.mutex);
            if (state.pending.empty()) {
                return ran;
            }
            task = std::move(state.pending.front());
            state.pending.pop_front();
        }
        task();
        ++ran;
    }
}

bool WaitForMainQueueTask(std::chrono::milliseconds limit) {
    auto& state = State();
    return state.posted.WaitFor(limit, [&state] {
        std::lock_guard lock(state.mutex);
        return !state.pending.empty();
    });
}

}  // namespace velmor::platform
