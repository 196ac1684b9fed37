#include "net/rendezvous_services.h"

namespace velmor {
namespace {

PeerConnectionSettings ManagerSettings(const RendezvousServer& server) {
    PeerConnectionSettings settings;
    settings.server = server;
    return settings;
}

SignallingSettings ClientSettings(const RendezvousServer& server) {
    SignallingSettings settings;
    settings.server = server;
    return settings;
}

}  // namespace

RendezvousServices::RendezvousServices(const std::string& deviceId, const RendezvousServer& server,
                                       PeerConnectionHooks peerHooks,
                                       SignallingHooks signallingHooks, ViewerService& viewer)
    : viewer_(viewer),
      manager_(pending_, ManagerSettings(server), std::move(peerHooks)),
      client_(deviceId, pending_, &manager_, ClientSettings(server), std::move(signallingHooks)) {
    // Without its socket the manager still runs its checks; punches then go nowhere.
    manager_.Initialize();
    client_.Start();
    viewer_.SetIntroducer(this);
}

RendezvousServices::~RendezvousServices() {
    // Waits for a request in progress: the client is not stopped under it.
    viewer_.SetIntroducer(nullptr);
    client_.Stop();
}

void RendezvousServices::RequestIntroduction(const std::string& deviceId) {
    client_.RequestConnect(deviceId);
}

}  // namespace velmor
