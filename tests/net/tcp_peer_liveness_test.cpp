#include "platform/tcp_peer_liveness.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "tests/net/network_namespaces.h"
#include "tests/support/test_requirements.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::TwoMachines;

// A TCP connection from the viewer's machine to a listener on the host's; -1 on failure.
int ConnectAcross(TwoMachines& machines, int& accepted) {
    int listener = -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, TwoMachines::kHostAddress, &address.sin_addr);
    machines.host.Run([&] {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t length = sizeof(address);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            close(listener);
            listener = -1;
        }
    });
    if (listener < 0)
        return -1;
    int connected = -1;
    machines.viewer.Run([&] {
        connected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(connected, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            close(connected);
            connected = -1;
        }
    });
    accepted = connected >= 0 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    close(listener);
    return connected;
}

// A connection whose peer vanished ends with a timeout within the limit, whether it sits
// idle (the kernel's probes find it) or still sends (its data goes unacknowledged).
TEST(TcpPeerLivenessTest, AVanishedPeerEndsTheConnectionWithinTheLimit) {
    for (const bool sending : {false, true}) {
        SCOPED_TRACE(sending ? "sending" : "idle");
        TwoMachines machines;
        VELMOR_SKIP_UNLESS(machines.Possible(), "network namespaces need root and iproute2");
        ASSERT_TRUE(machines.Joined()) << "could not set up the namespaces";
        int host = -1;
        const int viewer = ConnectAcross(machines, host);
        ASSERT_GE(viewer, 0);
        ASSERT_GE(host, 0);
        ASSERT_TRUE(platform::GiveUpOnSilentTcpPeer(viewer));
        char byte = 'h';
        ASSERT_EQ(send(host, &byte, 1, MSG_NOSIGNAL), 1);
        ASSERT_EQ(recv(viewer, &byte, 1, 0), 1);

        ASSERT_TRUE(test::Vanish(machines.host)) << "nft could not drop the host's traffic";
        const auto vanishedAt = Clock::now();
        // The wait is bounded by the receive timeout, far past the limit.
        const timeval bound{60, 0};
        setsockopt(viewer, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        if (sending) {
            ASSERT_EQ(send(viewer, &byte, 1, MSG_NOSIGNAL), 1);
        }
        EXPECT_EQ(recv(viewer, &byte, 1, 0), -1);
        EXPECT_EQ(errno, ETIMEDOUT) << "the connection ended for the vanished peer";
        // The kernel's own timers end it just past the limit; twice the limit is the
        // margin a busy machine's late wake-ups get, far short of the 60 s bound.
        EXPECT_LT(Clock::now() - vanishedAt, 2 * platform::kDeadTcpPeerLimit);
        close(viewer);
        close(host);
    }
}

}  // namespace
}  // namespace velmor
