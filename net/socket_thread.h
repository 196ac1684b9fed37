#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "foundation/activity_journal.h"
#include "platform/wake_signal.h"

namespace velmor {

// One socket served by one thread that blocks in accept or recvfrom. Stop wakes that
// thread with shutdown(): on Linux closing the socket from another thread does not
// return a blocked accept or recvfrom. The socket is closed after the thread has
// ended, so its number can never be reused under the thread's feet.
class SocketThread {
  public:
    SocketThread() = default;
    ~SocketThread() { Stop(); }
    SocketThread(const SocketThread&) = delete;
    SocketThread& operator=(const SocketThread&) = delete;

    // Takes the socket and runs `body` on a new thread. `body` loops while Running().
    void Start(int socket, std::function<void(int socket)> body);
    void Stop();

    bool Running() const;
    // The thread's pause: `limit`, or until Stop; says whether it is still Running().
    bool PauseFor(std::chrono::milliseconds limit) const;
    // The local port the socket is bound to; 0 before Start.
    uint16_t Port() const;

  private:
    int socket_ = -1;
    std::atomic<bool> stopping_{false};
    platform::WakeSignal stopped_;
    std::thread thread_;
};

// Lets a restarted listener take its TCP port again while old connections linger in
// TIME_WAIT. Never SO_REUSEPORT: a second copy of the program must fail to bind rather
// than quietly take half of the viewers. Failure ignored.
void AllowQuickRebind(int socket);
// Lets a UDP socket send to the broadcast address. Failure ignored.
void AllowBroadcast(int socket);
// Says in the activity pane (and so in the log) that a port could not be taken, and why.
void ReportPortTaken(ActivityJournal& activity, const char* protocol, uint16_t port, int error);
// Binds to any local IPv4 address; port 0 lets the system choose.
bool BindAnyAddress(int socket, uint16_t port);

}  // namespace velmor
