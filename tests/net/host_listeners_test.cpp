#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "foundation/socket_io.h"
#include "net/discovery_responder.h"
#include "net/host_stream_listener.h"
#include "net/tcp_connect.h"
#include "platform/main_queue.h"
#include "platform/memory/screen_source_memory.h"
#include "tests/host/test_viewer.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_activity.h"
#include "tests/support/temp_home.h"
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

// The host's activity says once why each session it served ended; the listener adds no
// line of its own after it. A viewer that hangs up left; one that falls silent with its
// connection open (a stopped process) is ended when the host's silence limit passes.
TEST(HostStreamListener, TheActivitySaysOnceWhyEachServedSessionEnded) {
    test::TempHome home;
    test::RecordingActivity activity;
    media::CallService calls;
    ClipboardSync clipboard;
    HostService host{calls, clipboard, activity.journal};
    const auto screen =
        std::make_shared<platform::MemoryScreen>(platform::DisplayGeometry{0, 0, 128, 64});
    host.engine.UseScreenSource(
        [screen] { return std::make_unique<platform::MemoryScreenSource>(screen); });
    auto listener = std::make_unique<HostStreamListener>(HostViewerConnectionRunner(host),
                                                         host.lockout, activity.journal, 0);
    ASSERT_TRUE(listener->Start());
    const auto said = [&](const std::string& line) {
        return test::WaitUntilPumping([&] { return activity.Has(line); });
    };
    // A viewer's connection, whose reads give up after the hang limit.
    const auto viewerSocket = [&] {
        const auto socket = ConnectTcp(Loopback(listener->Port()), test::kHangLimit);
        const timeval limit{std::chrono::seconds(test::kHangLimit).count(), 0};
        if (socket)
            setsockopt(*socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        return socket;
    };

    const std::string left =
        "[Host] viewer 127.0.0.1 left the session, or the connection to it broke.";
    const auto first = viewerSocket();
    ASSERT_TRUE(first);
    {
        test::TestViewer leaving(*first);
        ASSERT_TRUE(leaving.Admit(host.accessCode.Current()));
        leaving.HangUp();
        EXPECT_TRUE(said(left));
    }
    close(*first);

    const std::string silent =
        "[Host] Ended the session with viewer 127.0.0.1: nothing came from it for 15 s.";
    const auto second = viewerSocket();
    ASSERT_TRUE(second);
    {
        test::TestViewer stopped(*second);
        ASSERT_TRUE(stopped.Admit(host.accessCode.Current()));
        stopped.FallSilent();
        // It still reads: only the host's silence limit ends the session.
        EXPECT_FALSE(stopped.ReadUntil([](const SessionMessage&) { return false; }));
        EXPECT_TRUE(said(silent));
    }
    close(*second);

    // Every connection's thread is done, and whatever it said has arrived.
    listener.reset();
    host.engine.Shutdown();
    platform::PumpMainQueue();
    const auto count = [&](const std::string& line) {
        return std::count(activity.lines.begin(), activity.lines.end(), line);
    };
    EXPECT_EQ(count(left), 1);
    EXPECT_EQ(count(silent), 1);
    EXPECT_EQ(count("[Host] Inbound connection ended."), 0) << "a bare line after the reason";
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
