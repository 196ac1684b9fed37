/*
 * Owns the video plane's encoder and its rebuilds: Open builds one in the negotiated codec, Resize
 * restarts it in H.264 at a new size and FollowNegotiatedCodec switches its codec, while
 * CloseUnlessReady and Close discard it. Open, Resize and a successful switch each advance the
 * unit ring's epoch under encoderMutex_, the same lock ReadStreamConfig holds, so a configuration
 * read always matches its epoch. ready_, enabled_ and idrOwed_ are atomics that readers check
 * without the lock.
 */
#include "capture/video_plane_encoder.h"

#include "base/logger.h"
#include "capture/time_units.h"
#include "capture/video_bitrate_adapter.h"
#include "capture/video_encoder_settings.h"
#include "capture/video_unit_ring.h"
#include "capture/viewer_video_states.h"

namespace velmor {

namespace {

constexpr uint32_t kVideoFrameRate = 60;
// Requests within 500 ms (500 x kNsPerMs) of the last keyframe unit owe nothing, so repeated
// requests cannot force IDRs closer together than that.
constexpr int64_t kKeyframeRequestWindowNs = 500 * kNsPerMs;

}  // namespace

VideoPlaneEncoder::VideoPlaneEncoder(VideoUnitRing& units, ViewerVideoStates& viewers,
                                     VideoBitrateAdapter& bitrate, LinkTelemetry& telemetry,
                                     HostStreamState& stream)
    : units_(units), viewers_(viewers), bitrate_(bitrate), telemetry_(telemetry), stream_(stream) {}

bool VideoPlaneEncoder::Initialize(uint32_t width, uint32_t height, uint32_t fps, uint8_t codec) {
    // Readers without the lock see the encoder not ready while it restarts, as it is.
    ready_ = 0;
    const bool ready = encoder_->Initialize(width, height, fps, bitrate_.Bitrate(), codec);
    ready_ = encoder_->IsReady() ? 1 : 0;
    return ready;
}

bool VideoPlaneEncoder::InitializeWithFallback(uint32_t fps, uint8_t codec,
                                               const char* fallbackWarning) {
    bool ready = Initialize(width_, height_, fps, codec);
    // Only an HEVC failure gets a second try, and the viewers are moved to H.264 before it. A
    // failed H.264 open is returned as it is.
    if (!ready && codec == kVideoCodecHevc) {
        common::Logger::GetCoreLogger()->warn("{}", fallbackWarning);
        viewers_.FallBackToH264();
        ready = Initialize(width_, height_, fps, kVideoCodecH264);
    }
    return ready;
}

// Clears ready_ before releasing the encoder but leaves enabled_ alone: Close keeps the plane
// usable, while a failed rebuild's caller also turns it off.
void VideoPlaneEncoder::Discard() {
    ready_ = 0;
    encoder_.reset();
}

void VideoPlaneEncoder::Open(uint32_t width, uint32_t height) {
    auto logger = common::Logger::GetCoreLogger();
    MutexLock lock(encoderMutex_);
    // Units of the encoder being replaced must never reach a viewer of the new one.
    units_.AdvanceEpoch();
    ready_ = 0;
    // A fresh encoder object replaces any previous one even if this open then fails; on failure
    // Discard leaves encoder_ null.
    encoder_ = std::make_unique<VideoEncoder>();
    width_ = width;
    height_ = height;
    const bool ready = InitializeWithFallback(
        kVideoFrameRate, viewers_.NegotiatedCodec(),
        "[CAPTURE] libx265 HEVC encoder unavailable; falling back to H.264.");
    if (!ready) {
        logger->warn("[CAPTURE] Software video encoder init failed - fallback to tile engine");
        Discard();
        return;
    }
    firstUnitOwed_ = 1;
    const bool hevc = encoder_->Codec() == kVideoCodecHevc;
    logger->info("[CAPTURE] {} software encoder ready ({}, {}x{} @ 60 fps, {} kbps)",
                 hevc ? "HEVC/H.265" : "H.264", hevc ? "libx265" : "libx264", width, height,
                 bitrate_.Bitrate() / 1000);
}

void VideoPlaneEncoder::Resize(uint32_t width, uint32_t height) {
    // A new size starts a new H.264 session; the first deposit switches an HEVC session
    // back to its negotiated codec. The new session is a new epoch, so no viewer gets
    // units of the old one.
    MutexLock lock(encoderMutex_);
    units_.AdvanceEpoch();
    width_ = width;
    height_ = height;
    // Without an open encoder only the stored size and the epoch change. The result is not checked
    // here; CloseUnlessReady inspects IsReady afterwards.
    if (encoder_) {
        Initialize(width, height, kVideoFrameRate, kVideoCodecH264);
    }
}

void VideoPlaneEncoder::CloseUnlessReady(uint32_t width, uint32_t height) {
    auto logger = common::Logger::GetCoreLogger();
    MutexLock lock(encoderMutex_);
    if (!encoder_) {
        return;
    }
    if (encoder_->IsReady()) {
        logger->info("[CAPTURE] H.264 encoder reconfigured for {}x{}.", width, height);
        return;
    }
    logger->warn("[CAPTURE] Video encoder could not reconfigure for {}x{}; video plane disabled.",
                 width, height);
    Discard();
    // Nothing in this class sets enabled_ back to 1.
    enabled_ = 0;
}

bool VideoPlaneEncoder::FollowNegotiatedCodec(const std::function<void()>& onNewEpoch) {
    auto logger = common::Logger::GetCoreLogger();
    MutexLock lock(encoderMutex_);
    const uint8_t negotiated = viewers_.NegotiatedCodec();
    // No encoder, or one already in the negotiated codec, means no rebuild and no new epoch.
    if (!encoder_ || encoder_->Codec() == negotiated) {
        return false;
    }
    const uint32_t fps = encoder_->FrameRate() == 0 ? kVideoFrameRate : encoder_->FrameRate();
    const bool ready = InitializeWithFallback(
        fps, negotiated, "[CAPTURE] HEVC encoder unavailable; selecting the H.264 fallback.");
    if (!ready) {
        Discard();
        enabled_ = 0;
        logger->warn("[CAPTURE] Negotiated codec and H.264 fallback could not initialize.");
        return false;
    }
    // The epoch advances only after a successful rebuild. The IDR debt and onNewEpoch follow under
    // the same lock, so the new epoch's first picture is asked for as a keyframe.
    const uint32_t epoch = units_.AdvanceEpoch();
    idrOwed_ = 1;
    onNewEpoch();
    logger->info("[CAPTURE] Switched the video plane to {} (epoch {}).",
                 VideoCodecLabel(encoder_->Codec()), epoch);
    return true;
}

void VideoPlaneEncoder::Close() {
    MutexLock lock(encoderMutex_);
    Discard();
}

bool VideoPlaneEncoder::RunsHevc() {
    MutexLock lock(encoderMutex_);
    return encoder_ && encoder_->Codec() == kVideoCodecHevc;
}

bool VideoPlaneEncoder::ReadStreamConfig(VideoStreamConfig& out) {
    MutexLock lock(encoderMutex_);
    if (!encoder_) {
        return false;
    }
    out.epoch = units_.Epoch();
    out.codec = encoder_->Codec();
    out.width = width_;
    out.height = height_;
    encoder_->GetSequenceHeader(out.parameterSets);
    return true;
}

void VideoPlaneEncoder::RequestKeyframe(int64_t nowNs) {
    // Runs without encoderMutex_, relying on the atomics. A time of 0 means no keyframe unit has
    // come out since construction, and such a request always owes an IDR.
    const int64_t lastKeyframe = lastKeyframeUnitTime_.load();
    if (lastKeyframe == 0 || nowNs - lastKeyframe >= kKeyframeRequestWindowNs) {
        idrOwed_ = 1;
    }
}

void VideoPlaneEncoder::TakePeriodFigures(VideoPeriodFigures& out) {
    MutexLock lock(encoderMutex_);
    out.framesEncoded = framesEncoded_;
    out.bytesEncoded = bytesEncoded_;
    out.encodeMicros = encodeMicros_;
    out.keyframesEncoded = keyframesEncoded_;
    uint32_t rate = 0;
    uint32_t mode = 0;
    if (encoder_ && encoder_->QueryRateControl(rate, mode)) {
        out.rateControl = std::make_pair(rate, mode);
    }
    out.queuedFrames = encoder_ ? static_cast<uint32_t>(encoder_->QueuedFrameCount()) : 0;
    // The counters are reset under the same lock that read them, so no frame counted in between is
    // lost.
    framesEncoded_ = 0;
    bytesEncoded_ = 0;
    encodeMicros_ = 0;
    keyframesEncoded_ = 0;
}

uint32_t VideoPlaneEncoder::FramesEncodedInPeriod() const {
    MutexLock lock(encoderMutex_);
    return framesEncoded_;
}

bool VideoPlaneEncoder::ClearConversionFailure() {
    // Swaps 1 for 0 in one step, so only one caller sees true for each latched failure.
    uint8_t failed = 1;
    return conversionFailed_.compare_exchange_strong(failed, 0);
}

}  // namespace velmor
