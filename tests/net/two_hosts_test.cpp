#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "foundation/local_addresses.h"
#include "foundation/socket_io.h"
#include "net/dialler.h"
#include "net/discovery_responder.h"
#include "net/host_stream_listener.h"
#include "tests/net/network_namespaces.h"
#include "tests/support/hang_limit.h"
#include "tests/support/recording_activity.h"
#include "tests/support/test_requirements.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

using test::TwoMachines;

// The host side: both listeners on their real ports, each connection answering one
// byte with the address it came from.
struct HostSide {
    HostSide()
        : listener(
              [](int socket, const std::string&, bool) {
                  sockaddr_in peer{};
                  socklen_t length = sizeof(peer);
                  getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length);
                  char byte = 0;
                  if (recv(socket, &byte, 1, 0) == 1) {
                      const std::string text = DottedIpv4(peer.sin_addr);
                      send(socket, text.data(), text.size(), MSG_NOSIGNAL);
                  }
              },
              lockout, activity.journal),
          responder("555666777", activity.journal) {}
    const sessionauth::PeerLockout lockout;
    test::RecordingActivity activity;
    HostStreamListener listener;
    DiscoveryResponder responder;
};

// Dials from the viewer namespace, whose primary address is `own`, and returns what the
// host said about the caller. The search ends at the host's offer and the connection once
// it is accepted: the product's own short limits would fail a host that answers late on a
// busy machine, and only a hang may reach these.
std::string DialAndAsk(const std::string& target, const std::string& own) {
    int socket = -1;
    DialHooks hooks;
    hooks.startSession = [&socket](int s, const std::string&, ConnectionHistory::Outcome) {
        socket = s;
    };
    DialSettings settings;
    settings.ownAddress = own;
    settings.discoveryWait = test::kHangLimit;
    settings.connectTimeout = test::kHangLimit;
    DialTarget(target, hooks, settings);
    if (socket < 0) {
        return "no connection";
    }
    send(socket, "?", 1, MSG_NOSIGNAL);
    char reply[32] = {};
    ScopedReceiveTimeout timeout(socket, test::kHangLimit);
    const ssize_t received = recv(socket, reply, sizeof(reply), 0);
    close(socket);
    return received > 0 ? std::string(reply, static_cast<size_t>(received)) : "no answer";
}

TEST(TwoHosts, ViewerFindsTheHostByDeviceIdAndDialsItsAddress) {
    TwoMachines machines;
    VELMOR_SKIP_UNLESS(machines.Possible(), "network namespaces need root and iproute2");
    ASSERT_TRUE(machines.Joined()) << "could not set up the namespaces";
    std::unique_ptr<HostSide> hostSide;
    machines.host.Run([&] {
        hostSide = std::make_unique<HostSide>();
        ASSERT_TRUE(hostSide->listener.Start());
        ASSERT_TRUE(hostSide->responder.Start());
    });
    ASSERT_TRUE(hostSide);

    std::string byId;
    std::string byAddress;
    machines.viewer.Run([&] {
        const std::string own = machines.viewerAddresses.Primary();
        byId = DialAndAsk("555 666 777", own);
        byAddress = DialAndAsk(std::string(TwoMachines::kHostAddress) + ":9876", own);
    });
    EXPECT_EQ(byId, TwoMachines::kViewerAddress);
    EXPECT_EQ(byAddress, TwoMachines::kViewerAddress);
    hostSide->listener.Stop();
    hostSide->responder.Stop();
}

}  // namespace
}  // namespace velmor
