/*
 * Runs whole dials on loopback against real sockets. An EchoHost answers "ok", a RefusingPort
 * turns connections away, and DiscoveryResponder objects answer for a given device ID. DialRecord
 * turns every hook call into one line of text, so each test can compare the full, ordered sequence
 * of reports with a single vector. The socket handed to startSession is then checked with
 * ExpectServed, which proves it really reaches the echo host. The last test goes through
 * ViewerService instead, to see where a device ID that is not on this network ends up.
 */
#include "net/dialler.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "foundation/socket_io.h"
#include "net/dial_failure_text.h"
#include "net/discovery_responder.h"
#include "net/host_stream_listener.h"
#include "platform/main_queue.h"
#include "tests/support/hang_limit.h"
#include "tests/support/recording_activity.h"
#include "tests/viewer/recording_viewer_observer.h"
#include "viewer/viewer_service.h"

namespace velmor {
namespace {

// Everything a dial reported, in order, and the socket it handed over.
struct DialRecord {
    // One line per hook call, in call order, written as "<hook> <detail>". startSession is the
    // only hook that writes nothing here.
    std::vector<std::string> events;
    // This stays -1 unless startSession ran, which is how the tests tell that a dial handed over
    // no connection.
    int socket = -1;
    std::string peer;
    // This starts at Failed, so a check for Lan can only pass once startSession has set it.
    ConnectionHistory::Outcome outcome = ConnectionHistory::Outcome::Failed;

    DialHooks Hooks() {
        DialHooks hooks;
        hooks.setPendingTarget = [this](const std::string& t) { events.push_back("pending " + t); };
        hooks.recordAttempt = [this](const std::string& t, ConnectionHistory::Outcome o) {
            // The outcome is written as its integer value, so the "history ... 3" lines in the
            // expected cases mean whichever outcome has the value 3.
            events.push_back("history " + t + " " + std::to_string(static_cast<int>(o)));
        };
        hooks.connectPhase = [this](int phase, const std::string& detail) {
            events.push_back("phase " + std::to_string(phase) + " " + detail);
        };
        hooks.statusLine = [this](const std::string& text) { events.push_back("status " + text); };
        // The record takes the handed socket and closes it in its destructor.
        hooks.startSession = [this](int s, const std::string& p, ConnectionHistory::Outcome o) {
            socket = s;
            peer = p;
            outcome = o;
        };
        hooks.requestRendezvous = [this](const std::string& d) { events.push_back("relay " + d); };
        return hooks;
    }
    // Closes the handed socket so that running many cases leaks no descriptors.
    ~DialRecord() {
        if (socket >= 0) {
            close(socket);
        }
    }
};

// A host listener on a free port whose connections answer one byte with "ok".
class EchoHost {
  public:
    // Each connection's handler reads one byte and replies with the two bytes "ok". The port is
    // read back from the listener after Start rather than chosen here.
    EchoHost()
        : listener_(
              [](int socket, const std::string&, bool) {
                  char byte = 0;
                  if (recv(socket, &byte, 1, 0) == 1) {
                      send(socket, "ok", 2, MSG_NOSIGNAL);
                  }
              },
              lockout_, activity_.journal, 0) {
        // A failed Start marks the test as failed, and the dial then finds nothing listening.
        EXPECT_TRUE(listener_.Start());
    }
    ~EchoHost() { listener_.Stop(); }
    uint16_t Port() const { return listener_.Port(); }

  private:
    // lockout_ and activity_ are declared before listener_ so that they are built before the
    // constructor hands them to it.
    const sessionauth::PeerLockout lockout_;
    test::RecordingActivity activity_;
    HostStreamListener listener_;
};

// A loopback port that refuses connections for the object's lifetime: bound, never
// listening, and without address reuse, so no other test's listener can take it.
class RefusingPort {
  public:
    // Binding to port 0 lets the system pick a free port, and getsockname reads back which one it
    // chose.
    RefusingPort() : socket_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        EXPECT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { close(socket_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    uint16_t Port() const { return port_; }

  private:
    // Kept open until destruction, so the port stays bound and keeps refusing for the whole test.
    int socket_;
    uint16_t port_ = 0;
};

// Sends one byte and waits, up to the hang limit, for exactly "ok". An open socket alone would not
// prove the dial reached the echo host's handler. The ASSERTs here leave only this helper, not the
// calling test.
void ExpectServed(int socket) {
    ASSERT_GE(socket, 0);
    ASSERT_EQ(send(socket, "?", 1, MSG_NOSIGNAL), 1);
    char reply[2] = {};
    ScopedReceiveTimeout timeout(socket, test::kHangLimit);
    ASSERT_TRUE(SocketRecvAll(socket, {reinterpret_cast<uint8_t*>(reply), 2}));
    EXPECT_EQ(std::string(reply, 2), "ok");
}

// Without a port, settings.streamPort supplies it, so both forms reach the same host. A successful
// address dial reports only the pending target and phase 2 with no detail, with no history or
// status line. The peer is the text exactly as typed.
TEST(Dialler, ReachesAHostByAddressWithAndWithoutPort) {
    EchoHost host;
    const std::string withPort = "127.0.0.1:" + std::to_string(host.Port());
    for (const std::string& target : {std::string("127.0.0.1"), withPort}) {
        DialRecord record;
        DialSettings settings;
        settings.streamPort = host.Port();
        DialTarget(target, record.Hooks(), settings);
        ExpectServed(record.socket);
        EXPECT_EQ(record.peer, target);
        EXPECT_EQ(record.outcome, ConnectionHistory::Outcome::Lan);
        EXPECT_EQ(record.events, (std::vector<std::string>{"pending " + target, "phase 2 "}));
    }
}

// The peer reported is the resolved loopback address, not the word that was typed.
TEST(Dialler, LocalhostDialsLoopback) {
    EchoHost host;
    DialRecord record;
    DialSettings settings;
    settings.streamPort = host.Port();
    DialTarget("localhost", record.Hooks(), settings);
    ExpectServed(record.socket);
    EXPECT_EQ(record.peer, "127.0.0.1");
}

// A refused port and an unparsable host are both recorded in History with outcome 3. IPv6 fails
// before any connection, so nothing goes to History. Text that is neither an address nor an ID
// stops right after "pending", with no phase 2 and no status line. These dials use the default
// settings.
TEST(Dialler, ReportsAddressesThatCannotBeDialled) {
    const RefusingPort dead;
    const uint16_t deadPort = dead.Port();
    struct Case {
        std::string target;
        std::vector<std::string> events;
    };
    const std::string refused = "127.0.0.1:" + std::to_string(deadPort);
    const Case cases[] = {
        {refused,
         {"pending " + refused, "phase 2 ", "history " + refused + " 3",
          "phase 6 That address did not answer.",
          "status Direct IP connection failed (Host unreachable)"}},
        {"myhost.lan",
         {"pending myhost.lan", "phase 2 ", "history myhost.lan 3",
          "phase 6 That is not an IPv4 address.",
          "status Direct IP connection failed (Invalid address)"}},
        {"127.0.0.1:http",
         {"pending 127.0.0.1:http", "phase 2 ", "history 127.0.0.1:http 3",
          "phase 6 That is not an IPv4 address.",
          "status Direct IP connection failed (Invalid address)"}},
        // Every address is dialled over IPv4: an IPv6 one is refused by name, and no
        // connection was tried for History to list.
        {"fe80::1",
         {"pending fe80::1", "phase 2 ",
          "phase 6 IPv6 addresses are not supported: type an IPv4 address or a 9-digit ID.",
          "status Direct IP connection failed (IPv6 is not supported)"}},
        {"[::1]:9876",
         {"pending [::1]:9876", "phase 2 ",
          "phase 6 IPv6 addresses are not supported: type an IPv4 address or a 9-digit ID.",
          "status Direct IP connection failed (IPv6 is not supported)"}},
        {"LOCALHOST", {"pending LOCALHOST", "phase 6 That is not a 9-digit ID or an address."}},
        {"12345678", {"pending 12345678", "phase 6 That is not a 9-digit ID or an address."}},
    };
    // None of these cases may hand over a socket.
    for (const Case& c : cases) {
        DialRecord record;
        DialTarget(c.target, record.Hooks());
        EXPECT_EQ(record.socket, -1) << c.target;
        EXPECT_EQ(record.events, c.events) << c.target;
    }
}

// The responder answers for the ID's digits, so the spaced form typed here still matches it.
// Success reports the search as phase 1 and the find as phase 2, and records nothing to History.
TEST(Dialler, FindsADeviceIdOnTheLocalNetwork) {
    EchoHost host;
    test::RecordingActivity activity;
    DiscoveryResponder responder("123456789", activity.journal, 0);
    ASSERT_TRUE(responder.Start());
    DialRecord record;
    DialSettings settings;
    settings.streamPort = host.Port();
    settings.discoveryPort = responder.Port();
    settings.discoveryWait =
        test::kHangLimit;  // ends at the offer; the bound only matters on failure
    DialTarget("123 456 789", record.Hooks(), settings);
    ExpectServed(record.socket);
    EXPECT_EQ(record.outcome, ConnectionHistory::Outcome::Lan);
    EXPECT_EQ(record.events, (std::vector<std::string>{"pending 123 456 789", "phase 1 ",
                                                       "status Searching LAN for device...",
                                                       "phase 2 Found on this network."}));
    responder.Stop();
}

// The only reply comes from a different ID, so the dial ends by asking the relay for the typed
// digits. Only that final event is checked.
TEST(Dialler, AnOfferFromAnotherDeviceIsNotFollowed) {
    EchoHost host;
    test::RecordingActivity activity;
    DiscoveryResponder stranger("987654321", activity.journal, 0);
    ASSERT_TRUE(stranger.Start());
    DialRecord record;
    DialSettings settings;
    settings.streamPort = host.Port();
    settings.discoveryPort = stranger.Port();
    DialTarget("123456789", record.Hooks(), settings);
    EXPECT_EQ(record.socket, -1);
    EXPECT_EQ(record.events.back(), "relay 123456789");
    stranger.Stop();
}

// Discovery finds the device, but its stream port refuses the connection. The dial then falls back
// to the relay, reports the rendezvous status first, and records nothing to History.
TEST(Dialler, AnsweredButUnreachableFallsBackToTheRelay) {
    test::RecordingActivity activity;
    DiscoveryResponder responder("123456789", activity.journal, 0);
    ASSERT_TRUE(responder.Start());
    const RefusingPort dead;
    DialRecord record;
    DialSettings settings;
    settings.streamPort = dead.Port();
    settings.discoveryPort = responder.Port();
    settings.discoveryWait = test::kHangLimit;  // ends at the offer
    DialTarget("123456789", record.Hooks(), settings);
    EXPECT_EQ(record.socket, -1);
    EXPECT_EQ(record.events,
              (std::vector<std::string>{
                  "pending 123456789", "phase 1 ", "status Searching LAN for device...",
                  "phase 2 Found on this network.",
                  "phase 2 It answered on this network but refused the connection - trying the "
                  "rendezvous server.",
                  "status Connecting via Cloud Rendezvous...", "relay 123456789"}));
    responder.Stop();
}

// Asks for introductions and keeps what it was asked.
struct RecordingIntroducer : Introducer {
    // The IDs asked for, in order.
    std::vector<std::string> asked;
    void RequestIntroduction(const std::string& deviceId) override { asked.push_back(deviceId); }
};

// A device ID no machine here answers for: the dial waits in the viewer's dials for its
// introduction, which the viewer's introducer is asked for; without one the dial's card
// says no rendezvous server can look further.
TEST(Dialler, ADeviceIdNotOnThisNetworkGoesToTheViewersIntroducer) {
    test::RecordingActivity activity;
    DiscoveryResponder stranger("987654321", activity.journal, 0);
    ASSERT_TRUE(stranger.Start());
    DialSettings settings;
    settings.discoveryPort = stranger.Port();
    test::RecordingViewerObserver reports;
    media::CallService calls;
    ClipboardSync clipboard;
    ViewerService viewer(reports, calls, clipboard, activity.journal);
    RecordingIntroducer introducer;
    viewer.SetIntroducer(&introducer);
    // The context's id is what RendezvousDialFor later returns for these digits, together with the
    // target exactly as it was typed.
    const DialContext asked = viewer.Dials().Begin(false);
    DialFromViewer(viewer, "123 456 789", asked, settings);
    // The introducer receives the bare digits, not the spaced text that was typed.
    EXPECT_EQ(introducer.asked, std::vector<std::string>{"123456789"});
    EXPECT_EQ(viewer.Dials().RendezvousDialFor("123456789").id, asked.id);
    EXPECT_EQ(viewer.Dials().RendezvousDialFor("123456789").target, "123 456 789");

    // With no introducer set, the second dial must fail. Its failure reaches the observer only
    // once the main queue is pumped. The earlier introducer's list stays at one entry, because it
    // is no longer asked.
    viewer.SetIntroducer(nullptr);
    const DialContext alone = viewer.Dials().Begin(false);
    DialFromViewer(viewer, "123456789", alone, settings);
    platform::PumpMainQueue();
    EXPECT_EQ(introducer.asked.size(), 1u);
    ASSERT_FALSE(reports.phases.empty());
    // Both the last phase and the last status line carry the no-rendezvous text for this ID with
    // no server given, and the status line is flagged as an error.
    EXPECT_EQ(reports.phases.back(), (test::RecordingViewerObserver::Phase{
                                         kPhaseFailed, NoRendezvousText("123456789", "")}));
    ASSERT_FALSE(reports.statusLines.empty());
    EXPECT_EQ(reports.statusLines.back().text, NoRendezvousText("123456789", ""));
    EXPECT_TRUE(reports.statusLines.back().error);
    stranger.Stop();
}

}  // namespace
}  // namespace velmor
