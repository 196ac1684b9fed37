#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace velmor::platform {

using MainTask = std::function<void()>;

// Posts `task` to run later on the interface thread. Never runs it inline and never
// blocks. In the application the Qt event loop runs the tasks; until a backend is
// installed (and in tests) they wait in a queue that PumpMainQueue runs.
void PostToMainQueue(MainTask task);

// Routes every later PostToMainQueue call to `backend` (the application installs the
// Qt event loop here once, before engine threads start). An empty backend restores
// the pumped queue.
void SetMainQueueBackend(std::function<void(MainTask)> backend);

// Runs the tasks waiting in the pumped queue, including ones they post, on the
// calling thread, which acts as the interface thread. Returns how many ran.
std::size_t PumpMainQueue();
// Waits until the pumped queue holds a task, at most `limit`; says whether it does.
bool WaitForMainQueueTask(std::chrono::milliseconds limit);

}  // namespace velmor::platform
