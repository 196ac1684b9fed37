#include <lz4.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/logger.h"
#include "capture/host_capture_session.h"
#include "capture/stream_profile_policy.h"
#include "capture/video_encoder_settings.h"
#include "foundation/session_globals.h"
#include "platform/clock.h"

namespace velmor {

std::atomic<int64_t> g_lastDepositAt{0};

namespace {

constexpr uint32_t kTileEdge = kTileSize;

constexpr uint32_t kVideoFrameRate = 60;

// The shortest time between two pictures fed to the video encoder under the current
// stream profile; the automatic profile feeds at most 30 a second.
int64_t VideoFeedIntervalNs() {
    const int32_t profile = g_networkProfile.load();
    uint32_t rate = CreateStreamProfilePolicy(profile)->GetTargetFps();
    if (profile == 0) {
        rate = std::min<uint32_t>(rate, 30);
    }
    rate = std::max<uint32_t>(rate, 1);
    return static_cast<int64_t>(1'000'000 / rate) * 1000;
}

BgraPictureView ViewOf(const platform::ScreenFrame& frame) {
    return {frame.Data(), static_cast<uint32_t>(frame.width), static_cast<uint32_t>(frame.height),
            static_cast<uint32_t>(frame.stride)};
}

}  // namespace

void HostCaptureSession::DepositFrame(const uint8_t* pixels, uint64_t bytesPerRow,
                                      uint32_t frameWidth, uint32_t frameHeight,
                                      uint64_t captureTimeUs,
                                      const platform::ScreenFrame* pixelBuffer) {
    if (running.load() != 1 || pixels == nullptr) {
        return;
    }
    bool notifyOwed = false;
    {
        std::lock_guard deposit(depositMutex_);
        notifyOwed =
            RunIntake(pixels, bytesPerRow, frameWidth, frameHeight, captureTimeUs, pixelBuffer);
    }
    if (notifyOwed) {
        videoUnits_.Notify();
    }
}

bool HostCaptureSession::RunIntake(const uint8_t* pixels, uint64_t bytesPerRow, uint32_t frameWidth,
                                   uint32_t frameHeight, uint64_t captureTimeUs,
                                   const platform::ScreenFrame* pixelBuffer) {
    bool notifyOwed = false;
    if (frameWidth != width.load() || frameHeight != height.load()) {
        FollowCaptureSizeChange(frameWidth, frameHeight);
        notifyOwed = true;
    }
    notifyOwed = FollowNegotiatedCodec() || notifyOwed;
    const uint64_t generation = captureGeneration.fetch_add(1) + 1;
    latestCaptureGeneration = generation;

    bool feed = false;
    if (pixelBuffer != nullptr) {
        if (HasVideoEncoder() && CanUseVideoPlane()) {
            const int64_t now = platform::SteadyNowNs();
            std::lock_guard encoderLock(encoderMutex);
            feed = VideoFeedIntervalElapsed(now);
        }
        std::lock_guard frameLock(lastFrameMutex);
        if (pixelBuffer->pixels != latestPixelBuffer.pixels) {
            latestPixelBuffer = *pixelBuffer;
        }
    }
    lastDepositTime = platform::SteadyNowNs();
    damage_.FindAndPublish(pixels, bytesPerRow, width, height, tileColumns, tileRows);

    if (feed) {
        AdaptVideoEncoderBitrate();
        // When the repeat-video encoder took this turn, the picture still goes to a slot:
        // on a still screen no later deposit would bring its change to the tile encoder.
        const bool queued = EncodeCapturedPicture(*pixelBuffer, captureTimeUs, generation);
        // The senders hear of a new unit now: the slot fill below waits for slotMutex,
        // which the tile encoder holds for the whole encode of a frame.
        if (queued || notifyOwed) {
            videoUnits_.Notify();
            notifyOwed = false;
        }
    }
    FillSlot(pixels, bytesPerRow, captureTimeUs, generation);
    return notifyOwed;
}

void HostCaptureSession::FollowCaptureSizeChange(uint32_t frameWidth, uint32_t frameHeight) {
    auto logger = common::Logger::GetCoreLogger();
    logger->info(
        "[CAPTURE] Display pixel size changed {}x{} -> {}x{}; rebuilding capture and encoder "
        "state.",
        width.load(), height.load(), frameWidth, frameHeight);
    {
        // Resizing re-initialises the encoder for the new size with its frame rate,
        // the bitrate and H.264, which is all a reconfiguration asks.
        std::lock_guard slotLock(slotMutex);
        width = frameWidth;
        height = frameHeight;
        ResizeBuffersForCurrentResolution();
    }
    {
        std::lock_guard encoderLock(encoderMutex);
        if (videoEncoder) {
            if (videoEncoder->IsReady()) {
                logger->info("[CAPTURE] H.264 encoder reconfigured for {}x{}.", frameWidth,
                             frameHeight);
            } else {
                logger->warn(
                    "[CAPTURE] Video encoder could not reconfigure for {}x{}; video "
                    "plane disabled.",
                    frameWidth, frameHeight);
                videoEncoder.reset();
                SetVideoPlaneEnabled(false);
            }
        }
    }
    keyframes_.Restart();
    idrOwed = 1;
    logger->info("[CAPTURE] Display reconfiguration started video epoch {}.", videoUnits_.Epoch());
}

bool HostCaptureSession::FollowNegotiatedCodec() {
    auto logger = common::Logger::GetCoreLogger();
    std::lock_guard encoderLock(encoderMutex);
    if (!videoEncoder || videoEncoder->Codec() == viewerVideo_.NegotiatedCodec()) {
        return false;
    }
    const uint32_t fps =
        videoEncoder->FrameRate() == 0 ? kVideoFrameRate : videoEncoder->FrameRate();
    bool ready = videoEncoder->Initialize(width, height, fps, videoBitrate_.Bitrate(),
                                          viewerVideo_.NegotiatedCodec());
    if (!ready && viewerVideo_.NegotiatedCodec() == kVideoCodecHevc) {
        logger->warn("[CAPTURE] HEVC encoder unavailable; selecting the H.264 fallback.");
        viewerVideo_.FallBackToH264();
        ready =
            videoEncoder->Initialize(width, height, fps, videoBitrate_.Bitrate(), kVideoCodecH264);
    }
    if (!ready) {
        videoEncoder.reset();
        SetVideoPlaneEnabled(false);
        logger->warn("[CAPTURE] Negotiated codec and H.264 fallback could not initialize.");
        return false;
    }
    const uint32_t epoch = videoUnits_.AdvanceEpoch();
    idrOwed = 1;
    keyframes_.Restart();
    InvalidateVideoConfirmations("negotiated codec changed");
    logger->info("[CAPTURE] Switched the video plane to {} (epoch {}).",
                 VideoCodecLabel(videoEncoder->Codec()), epoch);
    return true;
}

bool HostCaptureSession::VideoFeedIntervalElapsed(int64_t now) const {
    return lastVideoEncodeTime == 0 || now - lastVideoEncodeTime >= VideoFeedIntervalNs();
}

bool HostCaptureSession::EncodeCapturedPicture(const platform::ScreenFrame& picture,
                                               uint64_t captureTimeUs, uint64_t generation) {
    std::lock_guard encoderLock(encoderMutex);
    const int64_t now = platform::SteadyNowNs();
    if (!videoEncoder || !VideoFeedIntervalElapsed(now)) {
        return false;
    }
    lastVideoEncodeTime = now;
    bool queued = false;
    std::vector<uint8_t> unit;
    bool keyframe = false;
    int64_t pts = 0;
    uint64_t unitGeneration = 0;
    if (videoEncoder->EncodeFrame(ViewOf(picture), static_cast<int64_t>(captureTimeUs) * 10,
                                  idrOwed.load() != 0, unit, keyframe, &pts, generation,
                                  &unitGeneration)) {
        queued = QueueEncodedUnits(std::move(unit), keyframe, pts, unitGeneration, generation);
    }
    if (videoEncoder->ConsumeDropFlag()) {
        common::Logger::GetCoreLogger()->warn(
            "[GPU-ENC] Output queue overflowed - forcing a keyframe to repair the viewer's "
            "reference chain.");
        idrOwed = 1;
    }
    return queued;
}

bool HostCaptureSession::QueueEncodedUnits(std::vector<uint8_t>&& firstUnit, bool keyframe,
                                           int64_t pts, uint64_t generation,
                                           uint64_t fallbackGeneration) {
    QueueEncodedUnit(std::move(firstUnit), keyframe, pts, generation, fallbackGeneration);
    std::vector<uint8_t> unit;
    while (videoEncoder->PopNextAu(unit, keyframe, &pts, &generation)) {
        QueueEncodedUnit(std::move(unit), keyframe, pts, generation, fallbackGeneration);
        unit = {};
    }
    return true;
}

void HostCaptureSession::QueueEncodedUnit(std::vector<uint8_t>&& unit, bool keyframe, int64_t pts,
                                          uint64_t generation, uint64_t fallbackGeneration) {
    const int64_t now = platform::SteadyNowNs();
    if (keyframe) {
        idrOwed = 0;
        lastKeyframeAuTime = now;
    }
    const uint64_t unitGeneration = generation != 0 ? generation : fallbackGeneration;
    if (unitGeneration != 0) {
        uint64_t highest = highestEncodedGeneration.load();
        while (highest < unitGeneration &&
               !highestEncodedGeneration.compare_exchange_weak(highest, unitGeneration)) {
        }
    } else {
        ++unnumberedAuCount;
    }
    videoUnits_.Queue(std::move(unit), keyframe, pts, unitGeneration);
    lastAuQueuedTime = now;
}

void HostCaptureSession::FillSlot(const uint8_t* pixels, uint64_t bytesPerRow,
                                  uint64_t captureTimeUs, uint64_t generation) {
    FrameSlot* slot = nullptr;
    {
        std::lock_guard slotLock(slotMutex);
        for (FrameSlot& candidate : slots) {
            uint32_t expected = static_cast<uint32_t>(FrameSlotState::kFree);
            if (candidate.state.compare_exchange_strong(
                    expected, static_cast<uint32_t>(FrameSlotState::kFilling))) {
                slot = &candidate;
                break;
            }
        }
        if (slot == nullptr) {
            FrameSlot* oldest = nullptr;
            for (FrameSlot& candidate : slots) {
                if (candidate.state.load() == static_cast<uint32_t>(FrameSlotState::kReady) &&
                    (oldest == nullptr || candidate.depositSequence < oldest->depositSequence)) {
                    oldest = &candidate;
                }
            }
            uint32_t expected = static_cast<uint32_t>(FrameSlotState::kReady);
            if (oldest == nullptr ||
                !oldest->state.compare_exchange_strong(
                    expected, static_cast<uint32_t>(FrameSlotState::kFilling))) {
                return;
            }
            slot = oldest;
        }
        if (slot->pixels.size() != frameBytes) {
            slot->pixels.assign(frameBytes, 0);
        }
    }
    const uint32_t w = width;
    const uint32_t h = height;
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    if (bytesPerRow == rowBytes) {
        std::memcpy(slot->pixels.data(), pixels, rowBytes * h);
    } else {
        for (uint32_t y = 0; y < h; ++y) {
            std::memcpy(slot->pixels.data() + y * rowBytes, pixels + y * bytesPerRow, rowBytes);
        }
    }
    {
        std::lock_guard frameLock(lastFrameMutex);
        if (lastFrame.size() != slot->pixels.size()) {
            lastFrame.assign(slot->pixels.size(), 0);
        }
        std::memcpy(lastFrame.data(), slot->pixels.data(), lastFrame.size());
    }
    g_lastDepositAt = platform::SteadyNowMs();
    slot->width = w;
    slot->height = h;
    slot->captureTimeUs = captureTimeUs;
    slot->captureGeneration = generation;
    {
        std::lock_guard slotLock(slotMutex);
        slot->depositSequence = ++depositCount;
        slot->state = static_cast<uint32_t>(FrameSlotState::kReady);
    }
    slotReady.notify_one();
}

void HostCaptureSession::ResizeBuffersForCurrentResolution() {
    frameBytes = width * height * 4;
    reference_.Clear(frameBytes);
    for (FrameSlot& slot : slots) {
        slot.pixels.assign(frameBytes, 0);
        slot.width = width;
        slot.height = height;
        slot.state = static_cast<uint32_t>(FrameSlotState::kFree);
    }
    tileColumns = (width + kTileEdge - 1) / kTileEdge;
    tileRows = (height + kTileEdge - 1) / kTileEdge;
    ownership_.Reset(width, height, tileColumns, tileRows);
    refine_.MarkAll(size_t{tileColumns} * tileRows, false);
    payloadBound = LZ4_compressBound(static_cast<int>(frameBytes + 14 * tileColumns * tileRows));
    wireBuffer.assign(static_cast<size_t>(std::max(payloadBound, 0)), 0);
    {
        // A new size starts a new H.264 session; the first deposit switches an HEVC
        // session back to its negotiated codec. The new session is a new epoch, so no
        // viewer gets units of the old one.
        std::lock_guard lock(encoderMutex);
        videoUnits_.AdvanceEpoch();
        if (videoEncoder) {
            videoEncoder->Initialize(width, height, kVideoFrameRate, videoBitrate_.Bitrate(),
                                     kVideoCodecH264);
        }
    }
    keyframes_.Restart();
}

bool HostCaptureSession::WaitForReadyFrame(uint32_t milliseconds) {
    // A real-time wait: the encode thread must not hang on a test's manual clock.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock slotLock(slotMutex);
    const auto anyReady = [this] {
        return std::any_of(slots.begin(), slots.end(), [](const FrameSlot& slot) {
            return slot.state.load() == static_cast<uint32_t>(FrameSlotState::kReady);
        });
    };
    return slotReady.wait_until(slotLock, deadline,
                                [&] { return running.load() != 1 || anyReady(); });
}

void HostCaptureSession::DrainDirtyRects() {
    changes_.TakeDamage(damage_, TileGrid());
}

bool HostCaptureSession::TileIsSuspect(int32_t column, int32_t row) const {
    return changes_.IsSuspect(static_cast<int64_t>(row) * tileColumns + column);
}

void HostCaptureSession::SetTileSuspect(int32_t column, int32_t row) {
    changes_.SetSuspect(static_cast<int64_t>(row) * tileColumns + column);
}

void HostCaptureSession::ClearTileSuspect(int32_t column, int32_t row) {
    changes_.ClearSuspect(static_cast<int64_t>(row) * tileColumns + column);
}

void HostCaptureSession::NoteStaleFrame() {
    ++skippedSamples;
}

}  // namespace velmor
