/*
 * Takes captured pictures into the session. DepositFrame and RedepositLastFrame both run RunIntake
 * under depositMutex_. RunIntake follows a size or codec change, gives the picture one generation,
 * publishes its damage, may feed the video plane, and then fills an intake slot. The resize path
 * and the tile encoder share slotMutex_. The size is also published as one packed 64-bit value, so
 * Geometry() can be read without that lock.
 */
#include "base/logger.h"
#include "capture/host_capture_session.h"
#include "platform/clock.h"

namespace velmor {

void HostCaptureSession::DepositFrame(const uint8_t* pixels, uint64_t bytesPerRow,
                                      uint32_t frameWidth, uint32_t frameHeight,
                                      uint64_t captureTimeUs,
                                      const platform::ScreenFrame* pixelBuffer) {
    // Pictures are dropped unless running_ is exactly 1 and pixels exist, so after a stop no
    // generation is taken and no slot is filled.
    if (running_.load() != 1 || pixels == nullptr) {
        return;
    }
    bool notifyOwed = false;
    {
        // depositMutex_ serialises this intake with RedepositLastFrame's, so generations and slot
        // fills follow capture order.
        MutexLock deposit(depositMutex_);
        notifyOwed =
            RunIntake(pixels, bytesPerRow, frameWidth, frameHeight, captureTimeUs, pixelBuffer,
                      pixelBuffer, pixelBuffer != nullptr ? &pixelBuffer->changed : nullptr);
    }
    // The notify happens only after depositMutex_ is released.
    if (notifyOwed) {
        videoUnits_.Notify();
    }
}

// Returns whether videoUnits_ still owes a notify that this method did not already send; the
// caller sends it after dropping the deposit lock.
bool HostCaptureSession::RunIntake(const uint8_t* pixels, uint64_t bytesPerRow, uint32_t frameWidth,
                                   uint32_t frameHeight, uint64_t captureTimeUs,
                                   const platform::ScreenFrame* pixelBuffer,
                                   const platform::ScreenFrame* source,
                                   const platform::PixelRegion* changed) {
    bool notifyOwed = false;
    // Compared against the stored geometry, so a resize is followed once; later pictures of the
    // new size match.
    if (frameWidth != geometry_.width || frameHeight != geometry_.height) {
        FollowCaptureSizeChange(frameWidth, frameHeight);
        notifyOwed = true;
    }
    // FollowNegotiatedCodec is placed first in the || so it runs even when a resize already owes a
    // notify.
    notifyOwed = FollowNegotiatedCodec() || notifyOwed;
    // One generation tags the damage, the video-plane encode and the slot fill, so all three refer
    // to the same picture.
    const uint64_t generation = intake_.NextGeneration();

    bool feed = false;
    // VideoPlaneNeeded reads atomics alone; CanUseVideoPlane takes the viewers' lock.
    if (pixelBuffer != nullptr && VideoPlaneNeeded() && CanUseVideoPlane()) {
        feed = videoPlane_.FeedDue(platform::SteadyNowNs());
    }
    // pixelBuffer is null on a redeposit, and that is recorded here too.
    intake_.NoteDeposit(pixelBuffer);
    // geometry_ is used rather than frameWidth/frameHeight; after the resize above they are equal.
    damage_.FindAndPublish(pixels, bytesPerRow, geometry_.width, geometry_.height,
                           geometry_.tileColumns, geometry_.tileRows, changed, generation);

    if (feed) {
        AdaptVideoEncoderBitrate();
        // When the repeat-video encoder took this turn, the picture still goes to a slot:
        // on a still screen no later deposit would bring its change to the tile encoder.
        const bool queued = videoPlane_.EncodeCaptured(*pixelBuffer, captureTimeUs, generation);
        // The senders hear of a new unit now: the slot fill below waits for slotMutex_,
        // which the tile encoder holds for the whole encode of a frame.
        if (queued || notifyOwed) {
            videoUnits_.Notify();
            notifyOwed = false;
        }
    }
    // The fill comes last because it may wait on slotMutex_ while the tile encoder runs.
    intake_.Fill(pixels, bytesPerRow, geometry_.width, geometry_.height, captureTimeUs, generation,
                 source);
    return notifyOwed;
}

// Size, buffers and tile state change together under slotMutex_, so the tile encoder never sees a
// half-resized session; after that the video plane, keyframes and IDR state restart.
void HostCaptureSession::FollowCaptureSizeChange(uint32_t frameWidth, uint32_t frameHeight) {
    auto logger = common::Logger::GetCoreLogger();
    logger->info(
        "[CAPTURE] Display pixel size changed {}x{} -> {}x{}; rebuilding capture and encoder "
        "state.",
        geometry_.width, geometry_.height, frameWidth, frameHeight);
    {
        // Resizing re-initialises the encoder for the new size with its frame rate,
        // the bitrate and H.264, which is all a reconfiguration asks.
        MutexLock slotLock(slotMutex_);
        SetGeometry(frameWidth, frameHeight);
        ResizeBuffersForCurrentResolution();
    }
    videoPlane_.CloseUnlessReady(frameWidth, frameHeight);
    keyframes_.Restart();
    videoPlane_.OweIdr();
    logger->info("[CAPTURE] Display reconfiguration started video epoch {}.", videoUnits_.Epoch());
}

// Returns videoPlane_'s answer, which RunIntake treats as owing a notify; the callback restarts
// keyframes and drops every viewer's video confirmation.
bool HostCaptureSession::FollowNegotiatedCodec() {
    return videoPlane_.FollowNegotiatedCodec([this] {
        keyframes_.Restart();
        InvalidateVideoConfirmations("negotiated codec changed");
    });
}

// Runs under slotMutex_ (see FollowCaptureSizeChange) and rebuilds every per-size buffer from
// geometry_; refine marks start cleared.
void HostCaptureSession::ResizeBuffersForCurrentResolution() {
    const CaptureGeometry& g = geometry_;
    reference_.Clear(g.frameBytes);
    intake_.ResizeSlots(g.width, g.height);
    ownership_.Reset(g.width, g.height, g.tileColumns, g.tileRows);
    refine_.MarkAll(g.Tiles(), false);
    records_.Resize(g);
    videoPlane_.Resize(g.width, g.height);
    keyframes_.Restart();
}

bool HostCaptureSession::WaitForReadyFrame(uint32_t milliseconds) {
    // The wait also ends as soon as running_ leaves 1.
    return intake_.WaitForReady(milliseconds, [this] { return running_.load() != 1; });
}

FrameIntake::ClaimedSlot HostCaptureSession::ClaimNewestReadySlot() {
    return intake_.ClaimNewestReady();
}

void HostCaptureSession::DrainDirtyRects(uint64_t upToGeneration) {
    changes_.TakeDamage(damage_, geometry_, upToGeneration);
}

bool HostCaptureSession::TileIsSuspect(int32_t column, int32_t row) const {
    // Tiles are indexed row-major; the 64-bit product keeps large grids from overflowing, e.g. 30
    // columns, row 2, column 4 gives 64.
    return changes_.IsSuspect(static_cast<int64_t>(row) * geometry_.tileColumns + column);
}

void HostCaptureSession::ClearTileSuspect(int32_t column, int32_t row) {
    changes_.ClearSuspect(static_cast<int64_t>(row) * geometry_.tileColumns + column);
}

void HostCaptureSession::SetGeometry(uint32_t width, uint32_t height) {
    geometry_ = CaptureGeometry::Of(width, height);
    // Width goes in the high 32 bits and height in the low, e.g. 1920x1080 gives (1920<<32)|1080,
    // so one atomic load yields a matching pair.
    publishedSize_ = (uint64_t{width} << 32) | height;
}

CaptureGeometry HostCaptureSession::Geometry() const {
    const uint64_t size = publishedSize_.load();
    return CaptureGeometry::Of(static_cast<uint32_t>(size >> 32), static_cast<uint32_t>(size));
}

void HostCaptureSession::NoteStaleFrame() {
    intake_.NoteSkippedSample();
}

}  // namespace velmor
