#include "tests/support/stalled_link.h"

#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>

namespace velmor::test {

bool SendBlockedOnPeer(int socket) {
    std::array<uint32_t, SK_MEMINFO_VARS> memory{};
    socklen_t memoryLength = sizeof(memory);
    int domain = 0;
    socklen_t domainLength = sizeof(domain);
    if (getsockopt(socket, SOL_SOCKET, SO_MEMINFO, memory.data(), &memoryLength) != 0 ||
        getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &domain, &domainLength) != 0) {
        return false;
    }
    const uint32_t sendBuffer = memory[SK_MEMINFO_SNDBUF];
    if (domain == AF_UNIX) {
        // A local stream socket's bytes count against the sender until the peer reads them.
        return memory[SK_MEMINFO_WMEM_ALLOC] >= sendBuffer;
    }
    tcp_info info{};
    socklen_t infoLength = sizeof(info);
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &infoLength) != 0) {
        return false;
    }
    // Nothing in flight whose acknowledgement could open the window again.
    return memory[SK_MEMINFO_WMEM_QUEUED] >= sendBuffer && info.tcpi_snd_wnd == 0 &&
           info.tcpi_unacked == 0 && info.tcpi_notsent_bytes > 0;
}

}  // namespace velmor::test
