#include "app/host_services.h"

#include "foundation/local_device_id.h"
#include "host/broadcast_engine.h"

namespace velmor::app {

std::unique_ptr<HostListeners> StartHostListeners() {
    auto listeners = std::unique_ptr<HostListeners>(new HostListeners{
        HostStreamListener(HostViewerConnectionRunner()), DiscoveryResponder(g_my_device_id_str)});
    listeners->listener.Start();
    listeners->responder.Start();
    return listeners;
}

std::unique_ptr<RendezvousServices> StartRendezvous(ViewerService& viewer,
                                                    RelayStatusObserver& relay) {
    PeerConnectionHooks peerHooks;
    AddViewerHooks(peerHooks, viewer);
    return std::make_unique<RendezvousServices>(
        g_my_device_id_str, LoadRendezvousServer(DefaultsFileLookup()), std::move(peerHooks),
        ApplicationSignallingHooks(viewer, relay));
}

void StopHostServices(std::unique_ptr<HostListeners> listeners) {
    listeners.reset();
    ShutdownHostBroadcast();
}

}  // namespace velmor::app
