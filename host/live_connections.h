#pragma once

#include <cstdint>
#include <span>

#include "protocol/session_sender.h"

namespace velmor {

// Makes an admitted connection's sender reachable by its socket for the scope's
// lifetime, so process-wide notices go through the connection's send mutex like every
// other write. The destructor waits for a notice being sent to it.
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

}  // namespace velmor
