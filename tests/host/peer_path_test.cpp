/*
 * Checks how a peer's IPv4 text address is sorted into LAN or WAN, and when a peer counts as this
 * machine. It also checks how a connected socket's peer is turned into a label, and how counts of
 * connected viewers by path keep a shared LAN-only flag.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/peer_path.h"

namespace velmor {
namespace {

// Only the private ranges and loopback are LAN. The edges 172.15 and 172.32 fall outside
// 172.16–172.31. Shared (100.64) and link-local (169.254) addresses count as WAN, and so does any
// text that is not a valid dotted address.
TEST(PeerPathTest, PrivateAndLoopbackAddressesAreLan) {
    const struct {
        const char* address;
        PeerPathClass path;
    } cases[] = {{"10.1.2.3", PeerPathClass::kLan},
                 {"127.0.0.1", PeerPathClass::kLan},
                 {"172.16.0.1", PeerPathClass::kLan},
                 {"172.31.0.9", PeerPathClass::kLan},
                 {"192.168.1.20", PeerPathClass::kLan},
                 {"172.32.0.9", PeerPathClass::kWan},
                 {"172.15.255.1", PeerPathClass::kWan},
                 {"100.64.0.1", PeerPathClass::kWan},
                 {"169.254.1.1", PeerPathClass::kWan},
                 {"192.169.0.1", PeerPathClass::kWan},
                 {"", PeerPathClass::kWan},
                 {"10.0.0", PeerPathClass::kWan},
                 {"1000.0.0.1", PeerPathClass::kWan}};
    for (const auto& c : cases) {
        EXPECT_EQ(ClassifyPeerPath(c.address), c.path) << c.address;
    }
}

TEST(PeerPathTest, LoopbackPeersAreThisMachine) {
    // The own list holds an empty entry, yet the empty peer below is still not this machine.
    const std::vector<std::string> own = {"192.168.1.5", ""};
    EXPECT_TRUE(IsLoopbackPeer("127.0.0.1", own));
    // Any 127.x.x.x address is loopback, not just 127.0.0.1.
    EXPECT_TRUE(IsLoopbackPeer("127.3.2.1", own));
    EXPECT_TRUE(IsLoopbackPeer("192.168.1.5", own));
    EXPECT_FALSE(IsLoopbackPeer("192.168.1.50", own));
    EXPECT_FALSE(IsLoopbackPeer("", own));
}

// The address is zeroed, so the port is 0 and the kernel picks one; getsockname reads it back so
// the client can connect to it.
TEST(PeerPathTest, LabelsTheRealPeerAndMarksRelays) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const int accepted = accept(listener, nullptr, nullptr);
    EXPECT_EQ(PeerLabel(accepted, false), "127.0.0.1");
    EXPECT_EQ(PeerLabel(accepted, true), "127.0.0.1 (via relay)");

    int pair[2];
    // A Unix socket pair has no IP peer, so the address is empty and the label falls back to
    // "unknown".
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(PeerAddress(pair[0]), "");
    EXPECT_EQ(PeerLabel(pair[0], false), "unknown");
    for (const int fd : {listener, client, accepted, pair[0], pair[1]}) {
        close(fd);
    }
}

// The flag is true only while at least one viewer is counted and none of them is on WAN. Once the
// last LAN viewer leaves, it goes back to false.
TEST(PeerPathTest, LanOnlyWhileNoWanViewerIsConnected) {
    std::atomic<bool> lanOnly{false};
    ViewerPaths paths(lanOnly);
    paths.CountIn(PeerPathClass::kLan);
    EXPECT_TRUE(lanOnly.load());
    paths.CountIn(PeerPathClass::kWan);
    EXPECT_FALSE(lanOnly.load());
    paths.CountOut(PeerPathClass::kWan);
    EXPECT_TRUE(lanOnly.load());
    paths.CountOut(PeerPathClass::kLan);
    EXPECT_FALSE(lanOnly.load());
}

}  // namespace
}  // namespace velmor
