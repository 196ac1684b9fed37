/*
 * Starts the watching thread at construction. The jthread's destructor requests stop and joins,
 * which wakes the wait and skips onExpiry unless it has already begun.
 */
#include "app/shutdown_deadline.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace velmor::app {

ShutdownDeadline::ShutdownDeadline(std::chrono::milliseconds limit, std::function<void()> onExpiry)
    : watch_([limit, onExpiry = std::move(onExpiry)](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any disarmed;
          std::unique_lock lock(mutex);
          // Only the object going ends the wait early.
          disarmed.wait_for(lock, stop, limit, [] { return false; });
          // A stop that lands just after the timeout still skips onExpiry.
          if (!stop.stop_requested()) {
              onExpiry();
          }
      }) {}

ShutdownDeadline::~ShutdownDeadline() = default;

}  // namespace velmor::app
