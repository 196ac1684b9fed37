#include "net/peer_connection_hooks.h"

#include "foundation/local_addresses.h"
#include "net/viewer_session_start.h"
#include "viewer/viewer_session_registry.h"

namespace velmor {

PeerConnectionHooks::PeerConnectionHooks(HostConnectionRunner hostRunner)
    : ownAddresses([] { return g_my_lan_ips; }),
      startViewerSession(StartDirectTcpViewerSession),
      hostRunner(std::move(hostRunner)),
      viewerRelayFailed([](const std::string& reason) {
          PostStatusLine("Relay connection failed: " + reason, /*error=*/true, /*success=*/false);
          PostConnectPhase(kPhaseFailed, reason);
      }) {}

}  // namespace velmor
