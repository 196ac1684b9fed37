#pragma once

#include <memory>
#include <string>

#include "net/peer_connection_manager.h"
#include "net/pending_rendezvous.h"
#include "net/rendezvous_server.h"
#include "net/signalling_client.h"
#include "viewer/viewer_service.h"

namespace velmor {

// The application's way to peers on other networks: the peer connection manager and
// the signalling client registered under this machine's device ID, installed as
// `viewer`'s introducer, which a dial by device ID asks for its introduction; each
// reports through the hooks it is given. Going away, it uninstalls itself, stops the
// client and then the manager.
class RendezvousServices final : public Introducer {
  public:
    RendezvousServices(const std::string& deviceId, const RendezvousServer& server,
                       PeerConnectionHooks peerHooks, SignallingHooks signallingHooks,
                       ViewerService& viewer);
    ~RendezvousServices();
    RendezvousServices(const RendezvousServices&) = delete;
    RendezvousServices& operator=(const RendezvousServices&) = delete;

    void RequestIntroduction(const std::string& deviceId) override;

  private:
    ViewerService& viewer_;
    PendingRendezvousTargets pending_;
    PeerConnectionManager manager_;
    SignallingClient client_;
};

}  // namespace velmor
