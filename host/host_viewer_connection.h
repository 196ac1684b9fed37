#pragma once

#include "host/host_service.h"

namespace velmor {

// Serves one inbound viewer on a connected socket from the encrypted handshake to the
// end of its session: authorisation, the capability wait, the broadcast engine, the
// upstream reader and the sender loop, and an ordered teardown. `tag` names the
// connection in every log line; `viaRelay` marks a socket relayed by the server. The
// caller closes the socket afterwards.
void RunHostViewerConnection(HostService& host, int socket, const char* tag, bool viaRelay);

}  // namespace velmor
