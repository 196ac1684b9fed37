/*
 * Sends a viewer's pointer and key packets end to end and checks they arrive in a real window. An
 * Xvfb server and a full-size X window receive what XTest injects, and a local socket pair carries
 * the encrypted channel between viewer and host. The viewer side encrypts each packet, and the
 * reader thread decrypts it and pushes commands onto the shared queue. The interaction thread
 * drains that queue into the injector. Teardown goes in a fixed order: shut the viewer socket,
 * join the reader, stop the loop and queue, then release held input.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <thread>

#include "foundation/crypto/secure_channel.h"
#include "host/remote_input_injection.h"
#include "host/remote_interaction_loop.h"
#include "host/remote_interaction_queue.h"
#include "host/upstream_dispatcher.h"
#include "platform/input_injector.h"
#include "protocol/session_channel_io.h"
#include "tests/host/input_packets.h"
#include "tests/host/no_stream_control.h"
#include "tests/support/recording_activity.h"
#include "tests/support/socket_pair.h"
#include "tests/support/x11_test_window.h"
#include "tests/support/xvfb_server.h"

namespace velmor {
namespace {

using test::NoStreamControl;
using test::Packet;

// A viewer's input travels the whole host path: the encrypted channel, the upstream
// reader, the remote interaction queue and loop, and XTest into a real X server.
TEST(RemoteInputOverChannelTest, ViewerInputMovesThePointerAndTypesIntoAWindow) {
    test::XvfbServer xvfb(640, 400);
    ASSERT_TRUE(xvfb.Started());
    test::X11TestWindow window(0, 0, 640, 400);
    ASSERT_TRUE(window.Ready());
    const auto injector = platform::CreateX11InputInjector();
    const prompts::GuardedScreenAreas guarded;
    test::RecordingActivity activity;
    RemoteInputInjection input(*injector, guarded, activity.journal);
    input.PrimePermission();

    test::SocketPair sockets = test::SocketPair::Local();
    const int host = sockets.Second();
    const int viewer = sockets.First();
    SecureChannel hostChannel, viewerChannel;
    bool hostOk = false;
    // The host handshake runs on its own thread so both ends of the socket pair handshake at the
    // same time. hostOk is read only after the join.
    std::thread handshake([&] { hostOk = hostChannel.Handshake(host, false, "DirectLanHost"); });
    ASSERT_TRUE(viewerChannel.Handshake(viewer, true, "CLIENT"));
    handshake.join();
    ASSERT_TRUE(hostOk);

    RemoteInteractionQueue queue;
    HostConnections connections;
    HostStreamState streamState;
    std::atomic<bool> interactionRunning{true};
    std::thread interaction([&] {
        // The loop shares the queue and connections with the reader context below, so commands the
        // reader pushes reach this thread.
        RunRemoteInteractionLoop(interactionRunning, streamState.remotePointer, queue,
                                 {input, {}, connections});
    });
    HostConnectionState state;
    SessionSender sender(ChannelSendAllBeforeOn(hostChannel));
    NoStreamControl stream;
    media::CallService calls;
    hostprivacy::PrivacyOverlays privacy;
    // The reader decrypts through the host channel and replies through the sender over that same
    // channel; the last two members are left null.
    UpstreamContext context{host,
                            "DirectLanHost",
                            state,
                            sender,
                            ChannelReadExactly(hostChannel),
                            stream,
                            streamState,
                            queue,
                            connections,
                            calls,
                            activity.journal,
                            privacy,
                            nullptr,
                            nullptr};
    // Runs until reading from the viewer fails, which the shutdown below causes.
    std::thread reader([&] { InputRecvLoop(context, "", false); });

    const auto send = [&](const InputPacket& packet) {
        const auto bytes = EncodeInputPacket(packet);
        ASSERT_TRUE(viewerChannel.SendAll(bytes.data(), bytes.size()));
    };
    // Low 16 bits are x and high 16 bits are y, each a fraction of 65536: 0x4000/65536 × 640 = 160
    // and 0x8000/65536 × 400 = 200.
    send(Packet(0x200, 0, (uint64_t{0x8000} << 16) | 0x4000));  // (160, 200)
    EXPECT_EQ(window.WaitForPointerAt(160, 200), std::make_pair(160, 200));
    // A button packet at the same position, so events[0] below is a press at x 160.
    send(Packet(0x203, 0, (uint64_t{0x8000} << 16) | 0x4000));
    for (const uint16_t key : {72, 73}) {  // "hi"
        send(Packet(0x100, key));
        send(Packet(0x101, key));
    }
    // Six events: the button's press and release, then a press and release for each key, which
    // puts the text at indices 2 and 4.
    const auto events = window.WaitForInput(6);
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].kind, test::ReceivedInput::Kind::kButtonPress);
    EXPECT_EQ(events[0].x, 160);
    EXPECT_EQ(events[2].text, "h");
    EXPECT_EQ(events[4].text, "i");

    // The viewer goes away: the reader ends, and nothing stays held.
    shutdown(viewer, SHUT_RDWR);
    reader.join();
    // The reader is already joined, so nothing more is pushed while the loop is stopped.
    interactionRunning = false;
    queue.Stop();
    interaction.join();
    input.ReleaseAll();
}

}  // namespace
}  // namespace velmor
