#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace velmor::sessionauth {

// Bounds an exchange on a socket whose reads have no time limit of their own: when
// the deadline on the steady clock passes, or the application stops, a watcher
// thread shuts the socket down, so every blocked read and write on it fails. The
// socket stays open; its owner closes it after this object is gone.
class SocketDeadline {
  public:
    SocketDeadline(int socket, int64_t limitMs);
    ~SocketDeadline();
    SocketDeadline(const SocketDeadline&) = delete;
    SocketDeadline& operator=(const SocketDeadline&) = delete;

    // True once the watcher has shut the socket down.
    bool Expired();

  private:
    void Watch();

    const int socket_;
    const int64_t deadlineMs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    bool expired_ = false;
    std::thread watcher_;
};

}  // namespace velmor::sessionauth
