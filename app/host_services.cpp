#include "app/host_services.h"

#include "foundation/local_device_id.h"

namespace velmor::app {

std::unique_ptr<HostListeners> StartHostListeners(HostService& host) {
    auto listeners = std::unique_ptr<HostListeners>(new HostListeners{
        HostStreamListener(HostViewerConnectionRunner(host), host.lockout, host.activity),
        DiscoveryResponder(g_my_device_id_str, host.activity)});
    listeners->listener.Start();
    listeners->responder.Start();
    return listeners;
}

std::unique_ptr<RendezvousServices> StartRendezvous(HostService& host, ViewerService& viewer,
                                                    RelayStatusObserver& relay) {
    PeerConnectionHooks peerHooks(HostViewerConnectionRunner(host));
    AddViewerHooks(peerHooks, viewer);
    peerHooks.activity = [&host](const std::string& line) { host.activity.Append(line); };
    return std::make_unique<RendezvousServices>(
        g_my_device_id_str, LoadRendezvousServer(DefaultsFileLookup()), std::move(peerHooks),
        ApplicationSignallingHooks(viewer, relay), viewer);
}

void StopHostServices(std::unique_ptr<HostListeners> listeners, HostService& host) {
    listeners.reset();
    host.engine.Shutdown();
}

}  // namespace velmor::app
