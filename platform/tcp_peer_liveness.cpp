#include "platform/tcp_peer_liveness.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace velmor::platform {
namespace {

// The first probe after 5 s without a byte from the peer, then one every 2 s, three in
// all: an idle connection whose peer is gone ends 11 s after its last byte.
constexpr int kIdleSeconds = 5;
constexpr int kProbeIntervalSeconds = 2;
constexpr int kProbeCount = 3;
// Data of ours the peer leaves unacknowledged ends the connection after this long. No
// probe goes out while such data waits, so this is the bound for a connection that
// still sends: with the probes' idle time before it, about the limit.
constexpr unsigned kUnacknowledgedMs = 10'000;

bool SetOption(int socket, int level, int name, auto value) {
    return ::setsockopt(socket, level, name, &value, sizeof(value)) == 0;
}

}  // namespace

bool GiveUpOnSilentTcpPeer(int socket) {
    static_assert(kIdleSeconds + kProbeIntervalSeconds * kProbeCount <= kDeadTcpPeerLimit.count());
    static_assert(kIdleSeconds * 1000 + kUnacknowledgedMs <= 1000 * kDeadTcpPeerLimit.count());
    return SetOption(socket, IPPROTO_TCP, TCP_KEEPIDLE, kIdleSeconds) &&
           SetOption(socket, IPPROTO_TCP, TCP_KEEPINTVL, kProbeIntervalSeconds) &&
           SetOption(socket, IPPROTO_TCP, TCP_KEEPCNT, kProbeCount) &&
           SetOption(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, kUnacknowledgedMs) &&
           SetOption(socket, SOL_SOCKET, SO_KEEPALIVE, 1);
}

}  // namespace velmor::platform
