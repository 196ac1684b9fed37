#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundation/socket_io.h"
#include "net/dial_target.h"
#include "net/tcp_connect.h"
#include "tests/net/remote_session_fixture.h"
#include "tests/support/log_file_capture.h"
#include "tests/support/test_requirements.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using namespace test;

// Host and viewer on one machine, reached through loopback on the real port, in a
// network namespace of the test's own so that port 9876 is free.
TEST_F(RemoteSessionTest, LoopbackDialsReachTheListenerAndMirrorThePictureWithoutInput) {
    test::NetworkNamespace machine;
    VELMOR_SKIP_UNLESS(machine.Ready(), "a private network namespace needs root and iproute2");
    ASSERT_NO_FATAL_FAILURE(ServeFrom(machine, false));

    for (const std::string target : {"127.0.0.1", "127.0.0.1:9876"}) {
        SCOPED_TRACE(target);
        test::LogFileCapture log;
        auto session = Dial(machine, target);
        ASSERT_TRUE(session) << "the dial did not become an accepted session";
        EXPECT_EQ(session->target, target);
        ExpectHostPicture();

        // A mirror of this very machine: its input would fight the local mouse.
        test::X11TestWindow window(0, 0, kScreenWidth, kScreenHeight);
        ASSERT_TRUE(window.Ready());
        SendClickAndKey(*session, hostService_.engine);
        EXPECT_TRUE(window.WaitForInput(1, 500ms).empty());
        HangUp(std::move(session));
        EXPECT_EQ(test::CountOf(log.Finish(), "[INPUT] Loopback (mirror) session"), 1u);
    }
}

// A viewer that dialled the host's address learns the host's device ID from the host's
// identity, so that a device saved by its ID is known to have been reached; an ID that is
// not one (a host without an identity, a wrong check digit) is not taken.
TEST_F(RemoteSessionTest, TheHostTellsItsDeviceIdToAViewerThatDialledItsAddress) {
    test::NetworkNamespace machine;
    VELMOR_SKIP_UNLESS(machine.Ready(), "a private network namespace needs root and iproute2");
    ASSERT_NO_FATAL_FAILURE(ServeFrom(machine, false));
    const struct {
        uint32_t hostsId;
        uint32_t learnt;
    } cases[] = {{555666775, 555666775}, {0, 0}, {555666777, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostsId);
        hostService_.deviceId = c.hostsId;
        reports_.hostsIdentified.clear();
        auto session = Dial(machine, "127.0.0.1");
        ASSERT_TRUE(session);
        // The identity record names the host too: once the name is in, so is the ID.
        ASSERT_TRUE(PumpUntil([&] { return !session->PeerLabel().empty(); }));
        platform::PumpMainQueue();
        EXPECT_EQ(session->hostDeviceId.load(), c.learnt);
        EXPECT_EQ(reports_.hostsIdentified,
                  c.learnt == 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{c.learnt});
        HangUp(std::move(session));
    }
}

// Connects to the listener on this machine, sends `bytes` and stops sending; true when
// the host then hangs up (a closed or reset connection) rather than waiting on.
bool HostHangsUpAfter(const std::string& bytes) {
    const auto address = ParseDialAddress("127.0.0.1", kStreamPort);
    const auto socket = address ? ConnectTcp(*address, test::kHangLimit) : common::Result<int>(-1);
    if (!socket || *socket < 0) {
        return false;
    }
    send(*socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    shutdown(*socket, SHUT_WR);
    char byte = 0;
    ssize_t received = 0;
    {
        ScopedReceiveTimeout timeout(*socket, test::kHangLimit);
        received = recv(*socket, &byte, 1, 0);
    }
    const bool timedOut = received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    close(*socket);
    return received <= 0 && !timedOut;
}

// Peers that do not speak the protocol are dropped, and the listener serves the next
// viewer as before.
TEST_F(RemoteSessionTest, PeersSpeakingNonsenseAreDroppedAndTheNextViewerIsServed) {
    test::NetworkNamespace machine;
    VELMOR_SKIP_UNLESS(machine.Ready(), "a private network namespace needs root and iproute2");
    ASSERT_NO_FATAL_FAILURE(ServeFrom(machine, false));
    machine.Run([&] {
        const std::string nonsense[] = {"", "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
                                        std::string(64, '\xff'), std::string(100000, 'A')};
        for (const std::string& bytes : nonsense) {
            EXPECT_TRUE(HostHangsUpAfter(bytes)) << bytes.size() << " bytes";
        }
    });
    EXPECT_TRUE(hostService_.connections.Sockets().empty());

    auto session = Dial(machine, "127.0.0.1");
    ASSERT_TRUE(session) << "the listener stopped serving after the nonsense";
    ExpectHostPicture();
    HangUp(std::move(session));
}

// Two machines on one network: the viewer finds the host by its device ID, then dials
// its address; the host's picture arrives pixel for pixel and the viewer's input
// reaches the host's X server.
TEST_F(RemoteSessionTest, TwoMachinesFindEachOtherAndHoldASessionWithPictureAndInput) {
    test::TwoMachines machines;
    VELMOR_SKIP_UNLESS(machines.Possible(), "network namespaces need root and iproute2");
    ASSERT_TRUE(machines.Joined()) << "could not set up the namespaces";
    hostService_.addresses.Set(machines.hostAddresses);
    viewer_.SetLocalAddresses(machines.viewerAddresses);
    ASSERT_NO_FATAL_FAILURE(ServeFrom(machines.host, true));

    auto byId = Dial(machines.viewer, "555 666 777");
    ASSERT_TRUE(byId) << "the device was not found and reached by its ID";
    EXPECT_EQ(byId->target, test::TwoMachines::kHostAddress);
    ExpectHostPicture();
    ExpectClickAndKeyArrive(*byId, hostService_.engine);
    HangUp(std::move(byId));

    auto byAddress = Dial(machines.viewer, std::string(test::TwoMachines::kHostAddress) + ":9876");
    ASSERT_TRUE(byAddress) << "the host's address was not reached";
    ExpectHostPicture();
    HangUp(std::move(byAddress));
}

}  // namespace
}  // namespace velmor
