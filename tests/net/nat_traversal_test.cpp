#include <gtest/gtest.h>
#include <ifaddrs.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "foundation/local_addresses.h"
#include "net/peer_connection_manager.h"
#include "net/signalling_client.h"
#include "tests/net/nat_network.h"
#include "tests/net/remote_session_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/rendezvous_test_server.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using namespace test;

constexpr const char* kViewerDeviceId = "111222333";

std::vector<std::string> AddressesHere() {
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return {};
    }
    auto addresses = CollectLanIps(interfaces);
    freeifaddrs(interfaces);
    return addresses;
}

// One machine's rendezvous side, as start-up builds it: the peer connection manager and
// the signalling client registered under the machine's device ID, both living in the
// machine's namespace.
struct RendezvousEnd {
    RendezvousEnd(const NetworkNamespace& machine, const std::string& deviceId) {
        machine.Run([&] {
            const auto own = AddressesHere();
            ASSERT_FALSE(own.empty());
            PeerConnectionSettings settings;
            settings.server.address = NatNetwork::kServerAddress;
            PeerConnectionHooks hooks;
            hooks.ownAddresses = [own] { return own; };
            manager = std::make_unique<PeerConnectionManager>(pending, settings, hooks);
            ASSERT_TRUE(manager->Initialize());
            SignallingSettings signalling;
            signalling.server = settings.server;
            SignallingHooks reports;
            reports.lanIp = [own] { return own.front(); };
            reports.relayOnline = [](bool) {};
            client = std::make_unique<SignallingClient>(deviceId, pending, manager.get(),
                                                        signalling, reports);
            client->Start();
        });
    }

    PendingRendezvousTargets pending;
    std::unique_ptr<PeerConnectionManager> manager;
    std::unique_ptr<SignallingClient> client;
};

struct PathCase {
    const char* name;
    RouterRules hostRouter;
    RouterRules viewerRouter;
    bool viewerBehindHostsRouter;
    // The session's target text; "<host's router>" stands for its public address.
    const char* target;
    ConnectionHistory::Outcome outcome;
    const char* logLine;
};

void PrintTo(const PathCase& path, std::ostream* out) {
    *out << path.name;
}

class NatTraversalTest : public RemoteSessionTest,
                         public ::testing::WithParamInterface<PathCase> {};

// The viewer dials the host's device ID; discovery finds nothing (the host does not
// answer it), so the signalling server introduces the two and the connectivity check
// finds the path the network allows. The session then runs with the host's picture
// arriving pixel for pixel and the viewer's input reaching the host's X server.
TEST_P(NatTraversalTest, ViewerReachesTheHostByDeviceIdOverThePathTheNetworkAllows) {
    const PathCase& path = GetParam();
    if (!NatNetwork::Possible()) {
        GTEST_SKIP() << "NAT networks need root, iproute2 and nftables";
    }
    NatNetwork network;
    Router& hostRouter = network.AddRouter(2, 1, path.hostRouter);
    Router& viewerRouter =
        path.viewerBehindHostsRouter ? hostRouter : network.AddRouter(3, 2, path.viewerRouter);
    NetworkNamespace& hostMachine = network.AddMachine(hostRouter);
    NetworkNamespace& viewerMachine = network.AddMachine(viewerRouter);
    ASSERT_TRUE(network.Ok()) << "could not build the network";

    RendezvousTestServer server({kSignallingPort, kUdpProbePort, kRelayTcpPort});
    bool serving = false;
    network.server.Run([&] { serving = server.Start(); });
    ASSERT_TRUE(serving);
    ASSERT_NO_FATAL_FAILURE(ServeFrom(hostMachine, /*discoverable=*/false));
    LogCapture log;
    {
        RendezvousEnd host(hostMachine, kHostDeviceId);
        RendezvousEnd viewer(viewerMachine, kViewerDeviceId);
        ASSERT_TRUE(server.WaitForRegistration(kHostDeviceId, /*withProbe=*/true));
        ASSERT_TRUE(server.WaitForRegistration(kViewerDeviceId, /*withProbe=*/true));

        DialHooks hooks;
        hooks.requestRendezvous = [&](const std::string& digits) {
            viewer.client->RequestConnect(digits);
        };
        const auto start = std::chrono::steady_clock::now();
        auto session = Dial(viewerMachine, "555 666 777", hooks);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        ASSERT_TRUE(session) << "no session came of the dial";
        std::cout << "[ PATH     ] " << path.name << ": session accepted " << elapsed.count()
                  << " ms after the dial (200 ms of it the local-network search)\n";
        RecordProperty("ms_to_session", static_cast<int>(elapsed.count()));

        const std::string target =
            std::string(path.target) == "<host's router>" ? hostRouter.wanAddress : path.target;
        EXPECT_EQ(session->target, target);
        EXPECT_EQ(session->outcome, path.outcome);
        EXPECT_TRUE(log.WaitFor(path.logLine)) << path.logLine;
        EXPECT_FALSE(viewer.pending.Contains(kHostDeviceId));
        ExpectHostPicture();
        ExpectClickAndKeyArrive(*session);
        HangUp(std::move(session));
    }
    network.server.Run([&] { server.Stop(); });
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NatTraversalTest,
    ::testing::Values(
        // Two machines behind one router: the host's own address answers.
        PathCase{
            "LAN", {}, {}, true, "10.71.1.2", ConnectionHistory::Outcome::Lan, "[DIRECT-LAN-TCP]"},
        // The host's router forwards the stream port: its public address answers.
        PathCase{"Direct",
                 {.randomPorts = false,
                  .forwardStreamPortTo = "10.71.1.2",
                  .forwardOnlyAfterUdp = false},
                 {},
                 false,
                 "<host's router>",
                 ConnectionHistory::Outcome::P2p,
                 "SUCCESS direct WAN TCP"},
        // The forward admits only peers that sent UDP first: the public attempt before
        // the punch fails, the punch opens the UDP path through both routers, and the
        // connect to the address the punch came from arrives through the forward.
        PathCase{
            "Punch",
            {.randomPorts = false, .forwardStreamPortTo = "10.71.1.2", .forwardOnlyAfterUdp = true},
            {},
            false,
            "<host's router>",
            ConnectionHistory::Outcome::P2p,
            "SUCCESS direct P2P NAT punch"},
        // Random public ports on the viewer's router defeat the punch: the relay carries
        // the session.
        PathCase{"Relay",
                 {},
                 {.randomPorts = true, .forwardStreamPortTo = "", .forwardOnlyAfterUdp = false},
                 false,
                 "203.0.113.1 (Relay)",
                 ConnectionHistory::Outcome::Relay,
                 "Relay paired!"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmor
