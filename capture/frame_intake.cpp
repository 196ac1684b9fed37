#include <lz4.h>

#include "capture/host_capture_session.h"
#include "foundation/logger.h"
#include "platform/clock.h"

namespace velmor {

// Keeps the newest picture and counts it; the pixels themselves are reached through
// the frame until the slots are filled from them.
void HostCaptureSession::DepositAppleFrame(const uint8_t* /*pixels*/, uint64_t /*bytesPerRow*/,
                                           uint32_t frameWidth, uint32_t frameHeight,
                                           uint64_t /*captureTimeUs*/,
                                           const platform::ScreenFrame* pixelBuffer) {
    if (running.load() != 1) {
        return;
    }
    if (frameWidth != width.load() || frameHeight != height.load()) {
        common::Logger::GetCoreLogger()->info(
            "[CAPTURE] Display pixel size changed {}x{} -> {}x{}; rebuilding capture and "
            "encoder state.",
            width.load(), height.load(), frameWidth, frameHeight);
        std::lock_guard slotLock(slotMutex);
        width = frameWidth;
        height = frameHeight;
        ResizeBuffersForCurrentResolution();
    }
    if (pixelBuffer != nullptr) {
        std::lock_guard lock(lastFrameMutex);
        latestPixelBuffer = *pixelBuffer;
    }
    lastDepositTime = platform::SteadyNowNs();
    {
        std::lock_guard slotLock(slotMutex);
        ++depositCount;
    }
    slotReady.notify_one();
}

void HostCaptureSession::ResizeBuffersForCurrentResolution() {
    frameBytes = width * height * 4;
    for (FrameSlot& slot : slots) {
        slot.pixels.assign(frameBytes, 0);
        slot.width = width;
        slot.height = height;
        slot.state = static_cast<uint32_t>(FrameSlotState::kFree);
    }
    tileColumns = (width + 31) / 32;
    tileRows = (height + 31) / 32;
    refinePendingTiles = 0;
    payloadBound = LZ4_compressBound(static_cast<int>(frameBytes + 14 * tileColumns * tileRows));
    {
        // A new size starts a new H.264 session; the first deposit switches an HEVC
        // session back to its negotiated codec.
        std::lock_guard lock(encoderMutex);
        if (gpuEncoder) {
            gpuEncoder->Initialize(width, height, 60, bitrate, 1);
        }
    }
    tileKeyframeDelivered = 0;
    keyframeOwed = 1;
}

}  // namespace velmor
