#include <gtest/gtest.h>

#include "host/host_service.h"
#include "platform/clock.h"
#include "tests/support/recording_activity.h"

namespace velmor {
namespace {

class BroadcastEngineTest : public ::testing::Test {
  protected:
    test::RecordingActivity activity_;
    media::CallService calls_;
    ClipboardSync clipboard_;
    HostService host_{calls_, clipboard_, activity_.journal};
    HostBroadcastEngine& engine_ = host_.engine;
};

// What each viewer's upstream reader reports reaches the capture session under that
// viewer's name, and goes when the viewer does.
TEST_F(BroadcastEngineTest, ViewerReportsAreKeptPerViewer) {
    HostBroadcastEngine& engine = engine_;
    HostCaptureSession& capture = engine.Capture();
    constexpr uint64_t kH264Viewer = 901;
    constexpr uint64_t kHevcViewer = 902;

    // The one encoder runs HEVC only while every viewer decodes it, whichever spoke last.
    engine.SetVideoCodec(kH264Viewer, 1);
    engine.SetVideoCodec(kHevcViewer, 4);
    EXPECT_EQ(capture.ViewerVideo().NegotiatedCodec(), 1);
    engine.RemoveViewer(kH264Viewer);
    EXPECT_EQ(capture.ViewerVideo().NegotiatedCodec(), 4);

    // A digest reaches the verification; a departed viewer no longer counts among those
    // that must all report one.
    engine.OnViewerPlaneDigest(kHevcViewer, PlaneDigestWatermarkedHeader{}, {});
    EXPECT_TRUE(capture.AnyViewerReportsPlaneDigest());
    engine.SetVideoCodec(kH264Viewer, 1);
    EXPECT_FALSE(capture.AnyViewerReportsPlaneDigest());
    engine.RemoveViewer(kH264Viewer);
    EXPECT_TRUE(capture.AnyViewerReportsPlaneDigest());
    engine.RemoveViewer(kHevcViewer);
    EXPECT_FALSE(capture.AnyViewerReportsPlaneDigest());
}

// The acknowledgement telemetry paces the encoder for everyone and sizes its frames: an
// owner whose viewer falls behind (short of CPU, or on a slow link) hands it to a viewer
// that acknowledged what the owner still has not, a second after the owner was sent it,
// so one slow guest paces only itself. A viewer that keeps up keeps it, and the one that
// lagged does not take it back with its late acknowledgements.
TEST_F(BroadcastEngineTest, AViewerThatKeepsUpTakesTheTelemetryOverFromAnOwnerThatLags) {
    platform::ManualClock clock;
    platform::ScopedClockOverride useClock(clock);
    HostBroadcastEngine& engine = engine_;
    LinkTelemetry& telemetry = engine.Capture().Telemetry();
    const auto sendOwnersFrame = [&](uint64_t sequence, uint32_t bytes) {
        telemetry.OnFrameSending(sequence);
        telemetry.OnFrameSent(sequence, bytes, 0);
    };
    std::atomic<bool> slow{false};
    std::atomic<bool> fast{false};
    EXPECT_TRUE(engine.ClaimTelemetryOwner(slow));
    EXPECT_FALSE(engine.ClaimTelemetryOwner(fast)) << "one owner at a time";

    sendOwnersFrame(1, 100'000);
    sendOwnersFrame(2, 100'000);
    engine.OnViewerAck(slow, 1);
    EXPECT_EQ(telemetry.BytesInFlight(), 100'000u);
    engine.OnViewerAck(fast, 2);
    clock.AdvanceMs(HostBroadcastEngine::kTelemetryOwnerLagMs - 1);
    engine.OnViewerAck(fast, 2);
    EXPECT_TRUE(slow.load()) << "frame 2 went to the owner less than the lag ago";
    EXPECT_FALSE(fast.load());
    EXPECT_EQ(telemetry.BytesInFlight(), 100'000u) << "only the owner feeds the telemetry";

    clock.AdvanceMs(1);
    engine.OnViewerAck(fast, 2);
    EXPECT_TRUE(fast.load());
    EXPECT_FALSE(slow.load());
    EXPECT_EQ(telemetry.BytesInFlight(), 0u) << "what the lagging viewer owes holds nobody";

    // The new owner's frames and acknowledgements feed it; the lagging viewer's late ones
    // neither feed it nor take it back, however late they come.
    sendOwnersFrame(3, 50'000);
    engine.OnViewerAck(slow, 2);
    EXPECT_EQ(telemetry.BytesInFlight(), 50'000u);
    engine.OnViewerAck(fast, 3);
    EXPECT_EQ(telemetry.BytesInFlight(), 0u);
    clock.AdvanceMs(10 * HostBroadcastEngine::kTelemetryOwnerLagMs);
    engine.OnViewerAck(slow, 3);
    EXPECT_TRUE(fast.load());
    EXPECT_FALSE(slow.load());

    // Only the owner gives it up; then the next connection may claim it.
    engine.ReleaseTelemetryOwner(slow);
    EXPECT_TRUE(fast.load());
    engine.ReleaseTelemetryOwner(fast);
    EXPECT_FALSE(fast.load());
    EXPECT_TRUE(engine.ClaimTelemetryOwner(slow));
}

}  // namespace
}  // namespace velmor
