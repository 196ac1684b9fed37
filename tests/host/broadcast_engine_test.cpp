#include <gtest/gtest.h>

#include "host/host_service.h"

namespace velmor {
namespace {

// What each viewer's upstream reader reports reaches the capture session under that
// viewer's name, and goes when the viewer does.
TEST(BroadcastEngineTest, ViewerReportsAreKeptPerViewer) {
    media::CallService calls;
    ClipboardSync clipboard;
    HostService host{calls, clipboard};
    HostBroadcastEngine& engine = host.engine;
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

}  // namespace
}  // namespace velmor
