#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "foundation/local_addresses.h"
#include "net/peer_connection_manager.h"
#include "net/signalling_client.h"
#include "tests/net/nat_network.h"
#include "tests/net/remote_session_fixture.h"
#include "tests/net/rendezvous_end.h"
#include "tests/support/log_capture.h"
#include "tests/support/rendezvous_test_server.h"
#include "tests/support/test_requirements.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using namespace test;

constexpr const char* kViewerDeviceId = "111222333";

struct PathCase {
    PathNetwork network;
    // The session's target text; "<host's router>" stands for its public address.
    const char* target;
    ConnectionHistory::Outcome outcome;
    const char* logLine;
};

void PrintTo(const PathCase& path, std::ostream* out) {
    *out << path.network.name;
}

class NatTraversalTest : public RemoteSessionTest,
                         public ::testing::WithParamInterface<PathCase> {};

// The viewer dials the host's device ID; discovery finds nothing (the host does not
// answer it), so the signalling server introduces the two and the connectivity check
// finds the path the network allows. The session then runs with the host's picture
// arriving pixel for pixel and the viewer's input reaching the host's X server.
TEST_P(NatTraversalTest, ViewerReachesTheHostByDeviceIdOverThePathTheNetworkAllows) {
    const PathCase& path = GetParam();
    VELMOR_SKIP_UNLESS(NatNetwork::Possible(), "NAT networks need root, iproute2 and nftables");
    PathUnderTest setup(path.network);
    ASSERT_TRUE(setup.Ready()) << "could not build the network or start the server";
    NetworkNamespace& hostMachine = setup.hostMachine;
    NetworkNamespace& viewerMachine = setup.viewerMachine;
    RendezvousTestServer& server = setup.server;
    ASSERT_NO_FATAL_FAILURE(ServeFrom(hostMachine, /*discoverable=*/false));
    LogCapture log;
    {
        // Both machines' relayed viewers are served by this process's one host service;
        // the viewer machine's own dials are the test's viewer service's.
        const PeerConnectionHooks served(HostViewerConnectionRunner(hostService_));
        RendezvousEnd host(hostMachine, kHostDeviceId, served);
        PeerConnectionHooks viewerHooks = served;
        AddViewerHooks(viewerHooks, viewer_);
        RendezvousEnd viewer(viewerMachine, kViewerDeviceId, viewerHooks);
        ASSERT_TRUE(server.WaitForRegistration(kHostDeviceId, /*withProbe=*/true));
        ASSERT_TRUE(server.WaitForRegistration(kViewerDeviceId, /*withProbe=*/true));

        DialContext dial = viewer_.Dials().Begin(false);
        dial.target = "555 666 777";
        DialHooks hooks = ViewerDialHooks(viewer_, dial);
        hooks.requestRendezvous = [&](const std::string& digits) {
            viewer_.Dials().AwaitRendezvous(digits, dial);
            viewer.client->RequestConnect(digits);
        };
        const auto start = std::chrono::steady_clock::now();
        auto session = Dial(viewerMachine, "555 666 777", hooks);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        ASSERT_TRUE(session) << "no session came of the dial";
        std::cout << "[ PATH     ] " << path.network.name << ": session accepted "
                  << elapsed.count()
                  << " ms after the dial (200 ms of it the local-network search)\n";
        RecordProperty("ms_to_session", static_cast<int>(elapsed.count()));

        const std::string target = std::string(path.target) == "<host's router>"
                                       ? setup.hostRouter.wanAddress
                                       : path.target;
        EXPECT_EQ(session->target, target);
        EXPECT_EQ(session->outcome, path.outcome);
        EXPECT_TRUE(log.WaitFor(path.logLine)) << path.logLine;
        EXPECT_FALSE(viewer.pending.Contains(kHostDeviceId));
        ExpectHostPicture();
        ExpectClickAndKeyArrive(*session, hostService_.engine);
        HangUp(std::move(session));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NatTraversalTest,
    ::testing::Values(PathCase{kLanPath, "10.71.1.2", ConnectionHistory::Outcome::Lan,
                               "[DIRECT-LAN-TCP]"},
                      PathCase{kDirectPath, "<host's router>", ConnectionHistory::Outcome::P2p,
                               "SUCCESS direct WAN TCP"},
                      PathCase{kPunchPath, "<host's router>", ConnectionHistory::Outcome::P2p,
                               "SUCCESS direct P2P NAT punch"},
                      PathCase{kRelayPath, "203.0.113.1 (Relay)", ConnectionHistory::Outcome::Relay,
                               "Relay paired!"}),
    [](const auto& info) { return std::string(info.param.network.name); });

}  // namespace
}  // namespace velmor
