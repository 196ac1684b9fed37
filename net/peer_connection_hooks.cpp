/*
 * Sets the defaults of PeerConnectionHooks and lets a viewer service take over the viewer side.
 * AddViewerHooks replaces rendezvousDial, startViewerSession and viewerRelayFailed with calls into
 * the viewer. Those calls capture the viewer by reference, so it must outlive the hooks.
 */
#include "net/peer_connection_hooks.h"

#include <unistd.h>

#include "foundation/local_addresses.h"
#include "viewer/viewer_service.h"

namespace velmor {

PeerConnectionHooks::PeerConnectionHooks(HostConnectionRunner hostRunner)
    : ownAddresses([] { return LocalAddresses{}.all; }),
      startViewerSession([](const DialContext&, int socket, const std::string&,
                            ConnectionHistory::Outcome) { close(socket); }),
      hostRunner(std::move(hostRunner)),
      activity([](const std::string&) {}) {}

void AddViewerHooks(PeerConnectionHooks& hooks, ViewerService& viewer) {
    hooks.rendezvousDial = [&viewer](const std::string& peerId) {
        return viewer.Dials().RendezvousDialFor(peerId);
    };
    hooks.startViewerSession = [&viewer](const DialContext& dial, int socket,
                                         const std::string& peer,
                                         ConnectionHistory::Outcome outcome) {
        viewer.StartSession(dial, socket, peer, outcome);
    };
    // A relay failure does two things: it posts an error status line, and it marks the dial's
    // connect phase as failed with the same reason.
    hooks.viewerRelayFailed = [&viewer](const DialContext& dial, const std::string& reason) {
        viewer.PostStatusLine("Relay connection failed: " + reason, /*error=*/true,
                              /*success=*/false);
        viewer.PostConnectPhase(dial.id, kPhaseFailed, reason);
    };
}

}  // namespace velmor
