#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace velmor::sessionauth {

// Bounds an exchange on a socket whose reads have no time limit of their own: when
// the deadline on the steady clock passes, or the application stops, a watcher
// thread shuts the socket down, so every blocked read and write on it fails. The
// socket stays open; its owner closes it after this object is gone. When no watcher
// thread can be made, the socket is shut down at once: an exchange nothing bounds
// never starts.
class SocketDeadline {
  public:
    // `watcherFailureSaid` is shared by every deadline whose failures are said together:
    // the failure to start a watcher is said once, until one starts again.
    SocketDeadline(int socket, int64_t limitMs, std::atomic<bool>& watcherFailureSaid);
    ~SocketDeadline();
    SocketDeadline(const SocketDeadline&) = delete;
    SocketDeadline& operator=(const SocketDeadline&) = delete;

    // True once the socket was shut down for the deadline (or for want of a watcher).
    bool Expired();

  private:
    struct Watch;
    std::shared_ptr<Watch> watch_;
    std::jthread watcher_;
};

}  // namespace velmor::sessionauth
