#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "capture/adaptive_quality_controller.h"
#include "capture/host_capture_session.h"
#include "capture/privacy_overlays.h"
#include "platform/clock.h"
#include "platform/memory/display_blanker_memory.h"
#include "platform/memory/screen_source_memory.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_activity.h"

namespace velmor::test {

// A frame of `base` with one pixel set to `colour`.
inline platform::ScreenFrame FrameWithPixel(int32_t width, int32_t height, uint32_t base, int32_t x,
                                            int32_t y, uint32_t colour) {
    platform::ScreenFrame solid = platform::MakeSolidFrame(width, height, base);
    auto pixels = std::make_shared<platform::PixelBuffer>(solid.pixels->Size());
    std::memcpy(pixels->Data(), solid.Data(), pixels->Size());
    std::memcpy(pixels->Data() + static_cast<size_t>(y) * solid.stride + x * 4, &colour, 4);
    solid.pixels = pixels;
    return solid;
}

// A capture session on a scripted display and a manual clock. It is initialised and
// marked running without its capture threads, so each test drives the intake, the
// capture loop's turns and the viewers itself.
class CaptureSessionFixture : public ::testing::Test {
  protected:
    explicit CaptureSessionFixture(platform::DisplayGeometry display = {0, 0, 128, 64})
        : screen_(std::make_shared<platform::MemoryScreen>(display)) {}

    void SetUp() override {
        session_ = std::make_unique<HostCaptureSession>(
            stream_, privacy_, activity_.journal,
            [screen = screen_] { return std::make_unique<platform::MemoryScreenSource>(screen); });
        session_->Initialize();
        session_->RunWithoutThreads();
    }
    void TearDown() override { session_.reset(); }

    HostCaptureSession& Session() { return *session_; }
    // A captured picture, as the stream hands it over.
    void Show(const platform::ScreenFrame& frame) {
        session_->DepositFrame(frame.Data(), static_cast<uint64_t>(frame.stride),
                               static_cast<uint32_t>(frame.width),
                               static_cast<uint32_t>(frame.height), frame.captureTimeUs, &frame);
    }
    // The same picture re-deposited, without a pixel buffer.
    void Redeposit(const platform::ScreenFrame& frame) {
        session_->DepositFrame(frame.Data(), static_cast<uint64_t>(frame.stride),
                               static_cast<uint32_t>(frame.width),
                               static_cast<uint32_t>(frame.height), 0, nullptr);
    }
    // Lends a tile to the video plane, as the tile encoder does for a region that keeps
    // changing: a viewer then shows video there, so every picture fed is coded.
    void LendTile(size_t tile = 0) {
        const auto frameLock = session_->LockFrame();
        std::vector<uint8_t> records;
        session_->Ownership().Lend(tile, std::max<uint64_t>(session_->Intake().Generation(), 1),
                                   records);
    }
    uint64_t Deposits() { return session_->Intake().DepositCount(); }
    size_t RingSize() { return session_->VideoUnits().Size(); }
    VideoFeedbackHeader Feedback(uint32_t decoded, bool keyframeRequest = false) {
        VideoFeedbackHeader header;
        header.epoch = session_->VideoUnits().Epoch();
        header.lastDecodedSequence = decoded;
        header.keyFrameRequested = keyframeRequest;
        return header;
    }

    platform::ManualClock clock_;
    platform::ScopedClockOverride clockOverride_{clock_};
    LogCapture log_;
    std::shared_ptr<platform::MemoryScreen> screen_;
    std::shared_ptr<platform::MemoryMonitors> monitors_ =
        std::make_shared<platform::MemoryMonitors>();
    hostprivacy::PrivacyOverlays privacy_{
        std::make_unique<platform::MemoryDisplayBlanker>(monitors_)};
    // What the viewer connections would decide: each test sets its own.
    HostStreamState stream_;
    test::RecordingActivity activity_;
    std::unique_ptr<HostCaptureSession> session_;
};

}  // namespace velmor::test
