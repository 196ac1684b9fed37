#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "protocol/session_sender.h"

namespace velmor {

// Makes an admitted connection's sender reachable by its socket for the scope's
// lifetime, so process-wide notices queue behind the connection's other messages like
// every other write. The destructor waits for a notice being queued to it, or for a
// flush of it, which the connection's close ends at once.
class LiveConnectionScope {
  public:
    LiveConnectionScope(int socket, SessionSender& sender);
    ~LiveConnectionScope();
    LiveConnectionScope(const LiveConnectionScope&) = delete;
    LiveConnectionScope& operator=(const LiveConnectionScope&) = delete;

  private:
    int socket_;
};

// Sends one whole message on the live connection of `socket`; false when there is none
// (not yet admitted, or gone) or the send failed.
bool SendToLiveConnection(int socket, std::span<const uint8_t> message);
// Waits until what the live connection of `socket` has queued is written, at most until
// `deadline`; false when there is no such connection or it was not written in time.
bool FlushLiveConnection(int socket, std::chrono::steady_clock::time_point deadline);
// Ends the live connection of `socket` from this side while its peer may still read:
// later messages are refused, what is queued is written, then only the socket's sending
// side is shut, so the peer reads that end after the last message. Shutting the receiving
// side too while the peer still sends makes the kernel reset the connection, and a reset
// throws away whatever the peer had not read yet. False when there is no such connection.
bool FinishLiveConnection(int socket);
// Closes every live connection (quit): each shuts its socket down, which ends its
// threads even while its peer has stopped reading. Never waits for a peer.
void CloseLiveConnections();

}  // namespace velmor
