#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "foundation/socket_io.h"
#include "net/discovery_responder.h"
#include "net/host_stream_listener.h"
#include "net/tcp_connect.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_activity.h"
#include "tests/support/wait_until.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A UDP socket on loopback that gives up waiting after a bounded time.
class UdpProbe {
  public:
    UdpProbe() : socket_(socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~UdpProbe() { close(socket_); }
    void Send(const std::string& datagram, uint16_t port) const {
        const sockaddr_in to = Loopback(port);
        sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof(to));
    }
    // The next datagram, or empty when none comes within `wait`.
    std::string Receive(std::chrono::milliseconds wait) const {
        ScopedReceiveTimeout timeout(socket_, wait);
        char buffer[512];
        const ssize_t received = recv(socket_, buffer, sizeof(buffer), 0);
        return received > 0 ? std::string(buffer, static_cast<size_t>(received)) : std::string();
    }

  private:
    int socket_;
};

TEST(HostStreamListener, RunsEachAcceptedSocketOnItsOwnThread) {
    std::promise<std::string> served;
    const sessionauth::PeerLockout lockout;
    test::RecordingActivity activity;
    HostStreamListener listener(
        [&served](int socket, const std::string& tag, bool viaRelay) {
            char byte = 0;
            recv(socket, &byte, 1, 0);
            served.set_value(tag + (viaRelay ? " relay " : " direct ") + byte);
        },
        lockout, activity.journal, 0);
    ASSERT_TRUE(listener.Start());
    ASSERT_NE(listener.Port(), 0);

    const auto socket = ConnectTcp(Loopback(listener.Port()), test::kHangLimit);
    ASSERT_TRUE(socket);
    ASSERT_EQ(send(*socket, "x", 1, 0), 1);
    auto result = served.get_future();
    ASSERT_EQ(result.wait_for(test::kHangLimit), std::future_status::ready);
    EXPECT_EQ(result.get(), "viewer 127.0.0.1 direct x");  // named by its address

    // The listener closes the socket once the connection has ended.
    char byte = 0;
    ScopedReceiveTimeout timeout(*socket, test::kHangLimit);
    EXPECT_EQ(recv(*socket, &byte, 1, 0), 0);
    close(*socket);
    listener.Stop();
}

// A peer that connected and stays silent holds its place through the handshake; the
// listener going away (as at quit) shuts that connection down and joins its thread
// instead of waiting out the handshake's deadline.
TEST(HostStreamListener, GoingAwayEndsTheConnectionsOfPeersNotYetAdmitted) {
    std::promise<void> serving;
    test::RecordingActivity activity;
    media::CallService calls;
    ClipboardSync clipboard;
    HostService host{calls, clipboard, activity.journal};
    auto listener = std::make_unique<HostStreamListener>(
        [&serving, runner = HostViewerConnectionRunner(host)](int socket, const std::string& tag,
                                                              bool viaRelay) {
            serving.set_value();
            runner(socket, tag, viaRelay);
        },
        host.lockout, activity.journal, 0);
    ASSERT_TRUE(listener->Start());
    const auto silent = ConnectTcp(Loopback(listener->Port()), test::kHangLimit);
    ASSERT_TRUE(silent);
    ASSERT_EQ(serving.get_future().wait_for(test::kHangLimit), std::future_status::ready);

    const auto start = std::chrono::steady_clock::now();
    listener.reset();
    // A listener that waited for the silent peer's handshake to run out takes its 15 s
    // deadline; no busy machine stretches a prompt stop that far.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    close(*silent);
}

TEST(HostStreamListener, StopWakesTheBlockedAcceptAndFreesThePort) {
    const sessionauth::PeerLockout lockout;
    test::RecordingActivity activity;
    HostStreamListener listener([](int, const std::string&, bool) {}, lockout, activity.journal, 0);
    ASSERT_TRUE(listener.Start());
    const uint16_t port = listener.Port();
    listener.Stop();  // returns only once the accept thread has ended
    EXPECT_FALSE(ConnectTcp(Loopback(port), 1s));
}

TEST(HostStreamListener, APortHeldWithoutReuseIsReportedAndLeftAlone) {
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any = Loopback(0);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof(any);
    getsockname(holder, reinterpret_cast<sockaddr*>(&any), &length);

    const sessionauth::PeerLockout lockout;
    test::RecordingActivity activity;
    HostStreamListener listener([](int, const std::string&, bool) {}, lockout, activity.journal,
                                ntohs(any.sin_port));
    EXPECT_FALSE(listener.Start());
    listener.Stop();
    close(holder);
}

TEST(DiscoveryResponder, AnswersOnlyRequestsForItsOwnId) {
    test::RecordingActivity activity;
    DiscoveryResponder responder("123456789", activity.journal, 0);
    ASSERT_TRUE(responder.Start());
    UdpProbe probe;
    // Datagrams arrive in order on loopback: if any of the foreign or malformed ones drew
    // an answer, it would come before the one offer.
    for (const std::string& datagram :
         {std::string("DISCOVER:987654321"), std::string("DISCOVER:123456789\n"),
          std::string("DISCOVER:"), std::string("OFFER:123456789"), std::string(511, 'x'),
          std::string(2000, 'D'), std::string("\0DISCOVER:123456789", 19)}) {
        probe.Send(datagram, responder.Port());
    }
    probe.Send(std::string("DISCOVER:123456789\0tail", 23), responder.Port());
    EXPECT_EQ(probe.Receive(test::kHangLimit), "OFFER:123456789");
    probe.Send("DISCOVER:123456789", responder.Port());
    EXPECT_EQ(probe.Receive(test::kHangLimit), "OFFER:123456789");
    responder.Stop();
}

TEST(DiscoveryResponder, StopWakesTheBlockedReceive) {
    test::RecordingActivity activity;
    DiscoveryResponder responder("123456789", activity.journal, 0);
    ASSERT_TRUE(responder.Start());
    const uint16_t port = responder.Port();
    responder.Stop();  // joins the receive thread
    UdpProbe probe;
    probe.Send("DISCOVER:123456789", port);
    EXPECT_EQ(probe.Receive(200ms), "");
}

// A second copy of the program binds the same ports; it must fail and say which port,
// not share them and take part of the viewers and discovery requests.
TEST(Listeners, ASecondCopyCannotTakeThePortsOfTheFirst) {
    test::LogCapture log;
    const sessionauth::PeerLockout lockout;
    test::RecordingActivity activity;
    HostStreamListener first([](int, const std::string&, bool) {}, lockout, activity.journal, 0);
    ASSERT_TRUE(first.Start());
    HostStreamListener second([](int, const std::string&, bool) {}, lockout, activity.journal,
                              first.Port());
    EXPECT_FALSE(second.Start());
    EXPECT_TRUE(log.WaitFor("[!] Could not take TCP stream port " + std::to_string(first.Port()) +
                            ": Address already in use - is another copy of Velmor Remote "
                            "running?"));

    DiscoveryResponder firstResponder("123456789", activity.journal, 0);
    ASSERT_TRUE(firstResponder.Start());
    DiscoveryResponder secondResponder("123456789", activity.journal, firstResponder.Port());
    EXPECT_FALSE(secondResponder.Start());
    EXPECT_TRUE(log.WaitFor("[!] Could not take UDP discovery port " +
                            std::to_string(firstResponder.Port()) + ": Address already in use"));
    // Every request still reaches the one responder that owns the port.
    UdpProbe probe;
    for (int i = 0; i < 5; ++i) {
        probe.Send("DISCOVER:123456789", firstResponder.Port());
        EXPECT_EQ(probe.Receive(test::kHangLimit), "OFFER:123456789");
    }
    secondResponder.Stop();
    firstResponder.Stop();
    second.Stop();
    first.Stop();
}

}  // namespace
}  // namespace velmor
