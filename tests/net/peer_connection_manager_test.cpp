#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/socket_io.h"
#include "foundation/wire_bytes.h"
#include "net/host_stream_listener.h"
#include "net/peer_connection_manager.h"
#include "tests/net/network_namespaces.h"
#include "tests/support/log_capture.h"
#include "tests/support/observed_changes.h"
#include "tests/support/recording_activity.h"
#include "tests/support/test_requirements.h"
#include "tests/support/wait_until.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using test::TwoMachines;

// What a manager's checks handed on.
class CheckResults {
  public:
    PeerConnectionHooks Hooks(std::vector<std::string> own) {
        PeerConnectionHooks hooks([](int, const std::string&, bool) {});
        hooks.ownAddresses = [own] { return own; };
        // The dial that asked for the introduction: named after the peer it waits for.
        hooks.rendezvousDial = [](const std::string& peerId) {
            return DialContext{kDialId, false, peerId};
        };
        hooks.startViewerSession = [this](const DialContext& dial, int socket,
                                          const std::string& peer,
                                          ConnectionHistory::Outcome outcome) {
            close(socket);
            Note([&] {
                sessions_.emplace_back(peer, outcome);
                dials_.push_back(dial);
            });
        };
        hooks.viewerRelayFailed = [this](const DialContext& dial, const std::string&) {
            Note([&] {
                ++relayFailures_;
                dials_.push_back(dial);
            });
        };
        return hooks;
    }
    // Waits until the check has ended in a session or in the relay's failure.
    bool WaitForEnd() {
        return observed_.WaitUntil([&] { return !sessions_.empty() || relayFailures_ > 0; });
    }
    std::vector<std::pair<std::string, ConnectionHistory::Outcome>> Sessions() {
        const auto lock = observed_.Lock();
        return sessions_;
    }
    // The dial each session start and relay failure was handed.
    std::vector<DialContext> Dials() {
        const auto lock = observed_.Lock();
        return dials_;
    }
    static constexpr uint64_t kDialId = 77;

  private:
    template <typename Change>
    void Note(Change change) {
        observed_.Note(change);
    }

    test::ObservedChanges observed_;
    std::vector<std::pair<std::string, ConnectionHistory::Outcome>> sessions_;
    std::vector<DialContext> dials_;
    int relayFailures_ = 0;
};

// A stream port listener that only counts who came.
struct CountingListener {
    CountingListener()
        : listener([this](int, const std::string&, bool) { ++accepted; }, lockout,
                   activity.journal) {}
    // Connections are served on threads of their own: waits until `count` have come.
    bool WaitForAccepted(int count) {
        return test::WaitUntil([&] { return accepted >= count; });
    }
    std::atomic<int> accepted{0};
    const sessionauth::PeerLockout lockout;
    test::RecordingActivity activity;
    HostStreamListener listener;
};

PeerConnectionSettings QuickSettings() {
    PeerConnectionSettings settings;
    settings.punchDuration = 100ms;
    settings.hostRelayDelay = 0ms;
    return settings;  // no server address: every relay attempt fails at once
}

PeerInfo Introduction(const std::string& role, std::vector<NetCandidate> candidates) {
    return {"s1", "tok", "555666777", role, std::move(candidates)};
}

// The viewer machine dials a candidate only for a dial of its own, and never an address
// that is its own or cannot be the peer's.
TEST(PeerConnectionManager, DialsOnlyForItsOwnDialAndOnlyAddressesThatCanBeThePeer) {
    TwoMachines machines;
    VELMOR_SKIP_UNLESS(machines.Possible(), "network namespaces need root and iproute2");
    ASSERT_TRUE(machines.Joined());
    CountingListener host;
    CountingListener viewerItself;
    machines.host.Run([&] { ASSERT_TRUE(host.listener.Start()); });
    machines.viewer.Run([&] { ASSERT_TRUE(viewerItself.listener.Start()); });

    const NetCandidate hostLan{TwoMachines::kHostAddress, 9876, "host"};
    const struct {
        const char* name;
        std::string role;
        bool pending;
        std::vector<NetCandidate> candidates;
        bool dialsHost;
    } cases[] = {
        {"asked-for viewer", "viewer", true, {hostLan}, true},
        {"no role, asked for", "", true, {hostLan}, true},
        {"viewer not asked for", "viewer", false, {hostLan}, false},
        {"no role, not asked for", "", false, {hostLan}, false},
        {"host", "host", true, {hostLan}, false},
        {"unusable addresses",
         "viewer",
         true,
         {{TwoMachines::kViewerAddress, 9876, "host"},
          {"127.0.0.1", 9876, "host"},
          {"0.0.0.0", 9876, "host"},
          {"10.231.16.1:9876", 9876, "host"},
          {"255.255.255.255", 9876, "host"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        CheckResults results;
        PendingRendezvousTargets pending;
        if (c.pending) {
            pending.Add("555666777");
        }
        const int before = host.accepted;
        machines.viewer.Run([&] {
            PeerConnectionManager manager(pending, QuickSettings(),
                                          results.Hooks({TwoMachines::kViewerAddress}));
            ASSERT_TRUE(manager.Initialize());
            manager.OnPeerInfo(Introduction(c.role, c.candidates));
            if (c.dialsHost) {
                ASSERT_TRUE(results.WaitForEnd());
            } else if (c.role == "viewer" && !c.pending) {
                EXPECT_TRUE(log.WaitFor("that no dial here asked for - ignored"));
            } else {
                EXPECT_TRUE(c.role == "viewer" ? results.WaitForEnd()
                                               : log.WaitFor("Failed to connect to VPS Relay"));
            }
        });
        const auto sessions = results.Sessions();
        if (c.dialsHost) {
            ASSERT_EQ(sessions.size(), 1u);
            EXPECT_EQ(sessions[0].first, TwoMachines::kHostAddress);
            EXPECT_EQ(sessions[0].second, ConnectionHistory::Outcome::Lan);
            // The session belongs to the dial that asked for this peer's introduction.
            ASSERT_EQ(results.Dials().size(), 1u);
            EXPECT_EQ(results.Dials()[0].id, CheckResults::kDialId);
            EXPECT_EQ(results.Dials()[0].target, "555666777");
            EXPECT_FALSE(pending.Contains("555666777"));
            EXPECT_TRUE(host.WaitForAccepted(before + 1));
        } else {
            EXPECT_TRUE(sessions.empty());
        }
    }
    machines.host.Run([&] { host.listener.Stop(); });
    machines.viewer.Run([&] { viewerItself.listener.Stop(); });
    EXPECT_EQ(viewerItself.accepted, 0);
}

// The manager's UDP socket as a peer sees it from this machine.
class PunchPeer {
  public:
    explicit PunchPeer(uint16_t managerPort) {
        socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        manager_.sin_family = AF_INET;
        manager_.sin_port = htons(managerPort);
        manager_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~PunchPeer() { close(socket_); }
    void Send(const std::string& bytes) {
        sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&manager_),
               sizeof(manager_));
    }
    void Send(const std::vector<uint8_t>& bytes) { Send(std::string(bytes.begin(), bytes.end())); }
    // The answer to what was sent, or "" when none came within `wait`: a short wait
    // watches for an answer that must not come, the hang limit waits for one that must.
    std::string Answer(std::chrono::milliseconds wait = 500ms) {
        ScopedReceiveTimeout timeout(socket_, wait);
        char buffer[256];
        const ssize_t received = recv(socket_, buffer, sizeof(buffer), 0);
        return received > 0 ? std::string(buffer, static_cast<size_t>(received)) : "";
    }

  private:
    int socket_ = -1;
    sockaddr_in manager_{};
};

std::vector<uint8_t> Video(uint64_t sequence) {
    std::vector<uint8_t> bytes(50, 0);
    StoreU32(bytes, 0, FourCharMagic("VLMU"));
    bytes[4] = 1;
    StoreU64(bytes, 16, sequence);
    return bytes;
}

TEST(PeerConnectionManager, AnswersOnlyPunchesThatCarryTheSessionsToken) {
    test::LogCapture log;
    PendingRendezvousTargets pending;
    CheckResults results;
    PeerConnectionSettings settings = QuickSettings();
    // The host's check waits here, keeping its session, until the manager goes away.
    settings.hostRelayDelay = 60s;
    auto manager = std::make_unique<PeerConnectionManager>(pending, settings, results.Hooks({}));
    ASSERT_TRUE(manager->Initialize());
    manager->OnPeerInfo(Introduction("host", {}));
    ASSERT_TRUE(log.WaitFor("starting connectivity check"));

    PunchPeer peer(manager->Port());
    peer.Send("PUNCH:s1:V:wrong");
    EXPECT_EQ(peer.Answer(), "");
    EXPECT_TRUE(log.WaitFor("[NAT] PUNCH for session s1 rejected - bad or missing token"));
    peer.Send("PUNCH:s1:tok");
    EXPECT_EQ(peer.Answer(), "");
    peer.Send("PUNCH:s2:V:tok");
    EXPECT_EQ(peer.Answer(), "");
    peer.Send("PUNCH:s1:V:tok");
    EXPECT_EQ(peer.Answer(test::kHangLimit), "PUNCH_ACK:s1:tok");

    // A gap is logged once per half second at most.
    for (uint64_t sequence : {5, 9, 20}) {
        peer.Send(Video(sequence));
    }
    EXPECT_TRUE(log.WaitFor("(expected #6, got #9) - requesting IDR resync."));
    // Gone within the check's bounded step, though it meant to wait a minute.
    manager.reset();
    EXPECT_EQ(log.CountAfterFlush("[UDP-VIDEO] Sequence gap"), 1);
}

}  // namespace
}  // namespace velmor
