#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "capture/privacy_overlays.h"
#include "foundation/crypto/secure_channel.h"
#include "host/broadcast_engine.h"
#include "host/host_connections.h"
#include "host/host_viewer_connection.h"
#include "host/protocol/auth_messages.h"
#include "host/protocol/session_stream_reader.h"
#include "host/temporary_access_code.h"
#include "platform/memory/display_blanker_memory.h"
#include "platform/memory/screen_source_memory.h"
#include "tests/support/socket_pair.h"
#include "tests/support/temp_home.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

// What a scripted viewer saw of its session.
struct ViewerLog {
    bool admitted = false;
    int keepAlives = 0;
    int tileFrames = 0;
    int videoConfigs = 0;
    int videoFrames = 0;
    bool firstVideoWasKey = true;
};

// A viewer on its own thread: handshake as initiator, the access code, then it reads
// whatever the host sends until `keepAlivesWanted` keep-alives and `videoWanted` video
// frames came (or the socket's time-out passed), and hangs up.
ViewerLog RunViewer(int socket, const std::string& secret, int keepAlivesWanted,
                    int videoWanted = 0) {
    ViewerLog log;
    SecureChannel channel;
    if (!channel.Handshake(socket, /*initiator=*/true, "CLIENT")) {
        return log;
    }
    std::array<uint8_t, kAuthChallengeSize> challenge{};
    const auto answer = *EncodeAuthResponse(secret);
    std::array<uint8_t, kAuthVerdictSize> verdict{};
    if (!channel.RecvAll(challenge.data(), challenge.size()) ||
        !channel.SendAll(answer.data(), answer.size()) ||
        !channel.RecvAll(verdict.data(), verdict.size())) {
        return log;
    }
    const auto decoded = DecodeAuthVerdict(verdict);
    log.admitted = decoded && decoded->accepted;
    if (!log.admitted) {
        return log;
    }
    SessionStreamReader reader(StreamReaderRole::kViewer, [&](std::span<uint8_t> bytes) {
        return channel.RecvAll(bytes.data(), bytes.size());
    });
    while (log.keepAlives < keepAlivesWanted || log.videoFrames < videoWanted) {
        auto message = reader.ReadNext();
        if (!message || message->verdict == MessageVerdict::kEndSession) {
            break;
        }
        if (std::holds_alternative<KeepAlive>(message->header)) {
            ++log.keepAlives;
        } else if (std::holds_alternative<FrameHeader>(message->header)) {
            ++log.tileFrames;
        } else if (std::holds_alternative<VideoConfigHeader>(message->header)) {
            ++log.videoConfigs;
        } else if (const auto* frame = std::get_if<VideoFrameHeader>(&message->header)) {
            if (log.videoFrames++ == 0) {
                log.firstVideoWasKey = frame->keyFrame;
            }
        }
    }
    shutdown(socket, SHUT_RDWR);
    return log;
}

class HostViewerConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        hostprivacy::SetDisplayBlanker(std::make_unique<platform::MemoryDisplayBlanker>(monitors_));
        HostBroadcastEngine::Instance().UseScreenSource(
            [screen = screen_] { return std::make_unique<platform::MemoryScreenSource>(screen); });
    }
    void TearDown() override {
        HostBroadcastEngine::Instance().Shutdown();
        hostprivacy::SetDisplayBlanker(nullptr);
    }

    // Serves one viewer over loopback TCP and returns what it saw, with the host side
    // finished (bounded by the sockets' time-outs).
    ViewerLog Serve(const std::string& secret, int keepAlives, int videoFrames = 0) {
        test::SocketPair sockets = test::SocketPair::LoopbackTcp();
        std::thread host(
            [&] { RunHostViewerConnection(sockets.Second(), "DirectLanHost", false); });
        // The screen changes all along, so the video plane has pictures to encode.
        std::atomic<bool> feeding{true};
        std::thread feeder([&] {
            for (uint32_t shade = 0; feeding; shade += 0x010101) {
                screen_->Show(platform::MakeSolidFrame(128, 64, 0xFF000000u | (shade & 0xFFFFFF)));
                std::this_thread::sleep_for(20ms);
            }
        });
        ViewerLog log = RunViewer(sockets.First(), secret, keepAlives, videoFrames);
        host.join();
        feeding = false;
        feeder.join();
        return log;
    }

    test::TempHome home_;
    std::shared_ptr<platform::MemoryScreen> screen_ =
        std::make_shared<platform::MemoryScreen>(platform::DisplayGeometry{0, 0, 128, 64});
    std::shared_ptr<platform::MemoryMonitors> monitors_ =
        std::make_shared<platform::MemoryMonitors>();
};

TEST_F(HostViewerConnectionTest, AdmittedViewerIsServedAndItsDepartureStopsThePipeline) {
    const ViewerLog log = Serve(sessionauth::GetTemporaryAccessCode(), 5, 3);
    EXPECT_TRUE(log.admitted);
    EXPECT_GE(log.keepAlives, 5);
    EXPECT_EQ(log.videoConfigs, 1);
    EXPECT_GE(log.videoFrames, 3);
    EXPECT_TRUE(log.firstVideoWasKey);
    EXPECT_EQ(HostBroadcastEngine::Instance().ViewerCount(), 0);
    EXPECT_FALSE(HostBroadcastEngine::Instance().Running());
    EXPECT_TRUE(HostConnectionSockets().empty());
}

TEST_F(HostViewerConnectionTest, TwoViewersAtOnceAndOneLeavingEarlyKeepsTheOtherServed) {
    test::SocketPair first = test::SocketPair::LoopbackTcp();
    test::SocketPair second = test::SocketPair::LoopbackTcp();
    std::thread hostA([&] { RunHostViewerConnection(first.Second(), "DirectLanHost", false); });
    std::thread hostB([&] { RunHostViewerConnection(second.Second(), "DirectLanHost", false); });
    ViewerLog a;
    std::thread viewerA(
        [&] { a = RunViewer(first.First(), sessionauth::GetTemporaryAccessCode(), 30); });
    // The access code admits one viewer and is replaced; the second one reads the new one.
    std::this_thread::sleep_for(300ms);
    ViewerLog b = RunViewer(second.First(), sessionauth::GetTemporaryAccessCode(), 3);
    hostB.join();
    viewerA.join();
    hostA.join();
    EXPECT_TRUE(a.admitted);
    EXPECT_TRUE(b.admitted);
    EXPECT_EQ(b.keepAlives, 3);
    EXPECT_EQ(HostBroadcastEngine::Instance().ViewerCount(), 0);
}

TEST_F(HostViewerConnectionTest, ShutdownWithNoViewerEverConnectedReturns) {
    HostBroadcastEngine::Instance().Shutdown();
    EXPECT_FALSE(HostBroadcastEngine::Instance().Running());
}

// Last: a wrong secret puts the loopback peer under the lockout.
TEST_F(HostViewerConnectionTest, RefusedViewerNeverStartsThePipeline) {
    const ViewerLog log = Serve("000000x", 1);
    EXPECT_FALSE(log.admitted);
    EXPECT_FALSE(HostBroadcastEngine::Instance().Running());
    EXPECT_TRUE(HostConnectionSockets().empty());
}

}  // namespace
}  // namespace velmor
