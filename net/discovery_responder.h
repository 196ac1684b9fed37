#pragma once

#include <cstdint>
#include <string>

#include "net/net_ports.h"
#include "net/socket_thread.h"

namespace velmor {

// Answers local-network discovery: a "DISCOVER:" request that names this machine's
// device ID gets "OFFER:" and the ID back at the sender's address and port. Anything
// else is dropped without a word. A port that cannot be had is told through `activity`,
// which outlives the responder.
class DiscoveryResponder {
  public:
    DiscoveryResponder(std::string deviceId, ActivityJournal& activity,
                       uint16_t port = kLanDiscoveryPort);

    // Binds and starts the receive thread; false when the port cannot be had.
    bool Start();
    void Stop() { thread_.Stop(); }
    uint16_t Port() const { return thread_.Port(); }

  private:
    void ReceiveLoop(int socket);

    std::string deviceId_;
    ActivityJournal& activity_;
    uint16_t port_;
    SocketThread thread_;
};

}  // namespace velmor
