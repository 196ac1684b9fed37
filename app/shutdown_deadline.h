#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace velmor::app {

// A bound on a shutdown that may wait on a thread which never returns (one blocked in
// a call to an X server that went away): unless the object goes within `limit`,
// `onExpiry` runs on the deadline's own thread, and is meant to end the process. The
// object going disarms it; once `onExpiry` has begun, going waits for it to return.
class ShutdownDeadline {
  public:
    ShutdownDeadline(std::chrono::milliseconds limit, std::function<void()> onExpiry);
    ~ShutdownDeadline();
    ShutdownDeadline(const ShutdownDeadline&) = delete;
    ShutdownDeadline& operator=(const ShutdownDeadline&) = delete;

  private:
    std::jthread watch_;
};

}  // namespace velmor::app
