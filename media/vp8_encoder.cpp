/*
 * Wraps libvpx's VP8 encoder. Initialize fills a vpx_codec_enc_cfg_t from the config, opens the
 * codec context and allocates one I420 picture that every EncodeRgba call reuses. EncodeRgba
 * converts BGRA into that picture with BgraToJ420 and encodes it under a running frame index. It
 * then collects the frame packets into one reused output buffer, which the returned frame only
 * views. SetQuantizer and SetBitrate edit the stored settings and push them into the live context,
 * so they fail before Initialize. Release is shared by Initialize, Reset and the destructor, and
 * frees only what exists.
 */
#include "media/vp8_encoder.h"

#include <algorithm>
#include <thread>
#include <vector>

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "base/logger.h"
#include "media/j420_converter.h"

namespace velmor::codec {

namespace {

// Only a starting capacity for the output buffer (256 KiB); a larger frame still grows the vector.
constexpr size_t kOutputReserveBytes = 262144;
// With VPX_KF_AUTO the encoder places keyframes at most this many frames apart: at the default 60
// fps, one at least every 5 seconds.
constexpr int kMaxKeyframeDistance = 300;

// Every failure of this file is reported in the codec error category.
common::Unexpected CodecFail(common::ErrorCode code, std::string_view message) {
    return common::Fail(code, message, common::ErrorCategory::kCodec);
}

}  // namespace

// hardware_concurrency() may return 0 when unknown, which the clamp turns into 2; a 16-thread
// machine gets 8.
int DefaultCodecThreads() {
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 8);
}

struct Vp8VideoEncoder::Impl {
    Vp8EncoderConfig config;
    vpx_codec_ctx_t context{};
    vpx_codec_enc_cfg_t settings{};
    vpx_image_t* picture = nullptr;
    std::vector<uint8_t> output;
    uint64_t frameCounter = 0;
    // True only between a successful vpx_codec_enc_init and Release: it says whether the context
    // must be destroyed, and gates the encode and setter methods.
    bool initialized = false;
    // Set by Initialize, Reset and RequestKeyframe; consumed by the next EncodeRgba.
    bool keyframePending = true;

    // Each part is checked and nulled on its own, so Release after a half-finished Initialize, or
    // twice in a row, frees nothing twice.
    void Release() {
        if (initialized) {
            vpx_codec_destroy(&context);
            initialized = false;
        }
        if (picture) {
            vpx_img_free(picture);
            picture = nullptr;
        }
    }
};

Vp8VideoEncoder::Vp8VideoEncoder() : impl_(std::make_unique<Impl>()) {}

Vp8VideoEncoder::~Vp8VideoEncoder() {
    impl_->Release();
}

common::Result<void> Vp8VideoEncoder::Initialize(const Vp8EncoderConfig& config) {
    auto& d = *impl_;
    // Tears down any earlier context and picture first, so calling Initialize again reconfigures
    // without keeping the old ones.
    d.Release();
    d.output.clear();
    d.frameCounter = 0;
    d.keyframePending = true;
    d.config = config;

    const auto logger = common::Logger::GetCoreLogger();
    if (const auto status = vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &d.settings, 0);
        status != VPX_CODEC_OK) {
        logger->error("Vp8VideoEncoder: vpx_codec_enc_config_default failed: {}",
                      vpx_codec_err_to_string(status));
        return CodecFail(common::ErrorCode::kPlatformFailure, "Failed to get default VP8 config");
    }
    auto& s = d.settings;
    s.g_w = config.width;
    s.g_h = config.height;
    // A timebase of 1/frameRate lets the frame counter serve directly as the presentation time,
    // each frame lasting one tick.
    s.g_timebase = {1, static_cast<int>(config.frameRate == 0 ? 60 : config.frameRate)};
    s.rc_target_bitrate = config.bitrateKbps == 0 ? 4000 : config.bitrateKbps;
    s.g_pass = VPX_RC_ONE_PASS;
    s.g_lag_in_frames = 0;
    // A fixedQuantizer of 1 or more forces end usage 1 (CBR) and min = max = min(value, 63), so 80
    // pins 63. Otherwise endUsage applies with quantizers 2 to 36.
    const bool pinned = config.fixedQuantizer >= 1;
    s.rc_end_usage = static_cast<vpx_rc_mode>(pinned ? 1 : config.endUsage);
    s.rc_min_quantizer = pinned ? static_cast<unsigned>(std::min(config.fixedQuantizer, 63)) : 2;
    s.rc_max_quantizer = pinned ? s.rc_min_quantizer : 36;
    s.rc_undershoot_pct = 95;
    s.rc_overshoot_pct = 15;
    s.kf_mode = VPX_KF_AUTO;
    s.kf_min_dist = 0;
    s.kf_max_dist = kMaxKeyframeDistance;
    s.g_threads =
        static_cast<unsigned>(config.threads == 0 ? DefaultCodecThreads() : config.threads);

    // On failure `initialized` stays false, so Release will not destroy a context that never
    // opened.
    if (vpx_codec_enc_init(&d.context, vpx_codec_vp8_cx(), &s, 0) != VPX_CODEC_OK) {
        const std::string reason = vpx_codec_error(&d.context);
        logger->error("Vp8VideoEncoder: vpx_codec_enc_init failed: {}", reason);
        return CodecFail(common::ErrorCode::kPlatformFailure,
                         "Failed to init VP8 encoder context: " + reason);
    }
    d.initialized = true;
    // These controls run only after init because they act on the open context.
    vpx_codec_control(&d.context, VP8E_SET_CPUUSED, config.cpuUsed);
    vpx_codec_control(&d.context, VP8E_SET_TOKEN_PARTITIONS,
                      static_cast<int>(VP8_EIGHT_TOKENPARTITION));
    vpx_codec_control(&d.context, VP8E_SET_STATIC_THRESHOLD, 0u);
    vpx_codec_control(&d.context, VP8E_SET_NOISE_SENSITIVITY, 0u);
    vpx_codec_control(&d.context, VP8E_SET_SHARPNESS, 7u);
    vpx_codec_control(&d.context, VP8E_SET_ARNR_MAXFRAMES, 0u);

    // If the picture cannot be allocated, Release also closes the just-opened context, leaving the
    // encoder uninitialized.
    d.picture = vpx_img_alloc(nullptr, VPX_IMG_FMT_I420, config.width, config.height, 1);
    if (!d.picture) {
        logger->error("Vp8VideoEncoder: vpx_img_alloc failed");
        d.Release();
        return CodecFail(common::ErrorCode::kAllocationFailed, "Failed to alloc vpx_image_t");
    }
    d.output.reserve(kOutputReserveBytes);
    d.keyframePending = true;
    logger->info(
        "Vp8VideoEncoder: Initialized Google VP8 real-time encoder ({}x{} @ {} kbps, cpu_used={}, "
        "threads={}, sharpness=7, full_range=J420)",
        config.width, config.height, config.bitrateKbps, config.cpuUsed, s.g_threads);
    return {};
}

common::Result<Vp8EncodedFrame> Vp8VideoEncoder::EncodeRgba(const uint8_t* bgra, int stride,
                                                            bool forceKeyframe) {
    auto& d = *impl_;
    // Also taken after Reset or a failed Initialize, which both leave `initialized` false.
    if (!d.initialized) {
        return CodecFail(common::ErrorCode::kNotInitialized, "VP8 encoder not initialized");
    }
    auto* p = d.picture;
    if (BgraToJ420(bgra, stride, p->planes[VPX_PLANE_Y], p->stride[VPX_PLANE_Y],
                   p->planes[VPX_PLANE_U], p->stride[VPX_PLANE_U], p->planes[VPX_PLANE_V],
                   p->stride[VPX_PLANE_V], static_cast<int>(d.config.width),
                   static_cast<int>(d.config.height)) != 0) {
        return CodecFail(common::ErrorCode::kInvalidArgument, "VP8 encoder was given no picture");
    }
    // The pending flag is cleared whichever way the frame was asked for, so one RequestKeyframe
    // yields one forced keyframe.
    const bool keyframe = forceKeyframe || d.keyframePending;
    d.keyframePending = false;
    // Post-increment: the first frame after Initialize or Reset gets index 0.
    const uint64_t index = d.frameCounter++;
    if (vpx_codec_encode(&d.context, p, static_cast<vpx_codec_pts_t>(index), 1,
                         keyframe ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_REALTIME) != VPX_CODEC_OK) {
        common::Logger::GetCoreLogger()->error("Vp8VideoEncoder: vpx_codec_encode failed: {}",
                                               vpx_codec_error(&d.context));
        return CodecFail(common::ErrorCode::kCodecFailure, "VP8 encode frame failed");
    }
    // Cleared only now, so the buffer holds just this call's frame packets; other packet kinds are
    // skipped. When no frame packet came out, the returned bytes are empty.
    d.output.clear();
    bool producedKeyframe = false;
    vpx_codec_iter_t iterator = nullptr;
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&d.context, &iterator)) {
        if (packet->kind != VPX_CODEC_CX_FRAME_PKT) {
            continue;
        }
        const auto* bytes = static_cast<const uint8_t*>(packet->data.frame.buf);
        d.output.insert(d.output.end(), bytes, bytes + packet->data.frame.sz);
        // The frame counts as a keyframe when any of its packets carries the key flag.
        producedKeyframe = producedKeyframe || (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    }
    return Vp8EncodedFrame{d.output, producedKeyframe, index};
}

common::Result<void> Vp8VideoEncoder::SetQuantizer(int quantizer) {
    auto& d = *impl_;
    if (!d.initialized) {
        return CodecFail(common::ErrorCode::kNotInitialized, "Not initialized");
    }
    // Clamped to 1..63, so 0 becomes 1 and 70 becomes 63. Re-sending the configuration is skipped
    // when min and max already equal that value.
    const auto q = static_cast<unsigned>(std::clamp(quantizer, 1, 63));
    if (d.settings.rc_min_quantizer == q && d.settings.rc_max_quantizer == q) {
        return {};
    }
    d.settings.rc_min_quantizer = q;
    d.settings.rc_max_quantizer = q;
    if (vpx_codec_enc_config_set(&d.context, &d.settings) != VPX_CODEC_OK) {
        return CodecFail(common::ErrorCode::kCodecFailure, "Failed to update quantizer");
    }
    return {};
}

common::Result<void> Vp8VideoEncoder::SetBitrate(uint32_t kbps) {
    auto& d = *impl_;
    if (!d.initialized) {
        return CodecFail(common::ErrorCode::kNotInitialized, "Not initialized");
    }
    // Zero means 4000 kbps, as in Initialize.
    d.settings.rc_target_bitrate = kbps == 0 ? 4000 : kbps;
    if (vpx_codec_enc_config_set(&d.context, &d.settings) != VPX_CODEC_OK) {
        return CodecFail(common::ErrorCode::kCodecFailure, "Failed to update bitrate");
    }
    return {};
}

void Vp8VideoEncoder::RequestKeyframe() {
    // Takes effect on the next EncodeRgba; it does not check `initialized`.
    impl_->keyframePending = true;
}

void Vp8VideoEncoder::Reset() {
    auto& d = *impl_;
    // Leaves the encoder uninitialized: EncodeRgba and the setters fail until Initialize runs
    // again.
    d.Release();
    d.output.clear();
    d.frameCounter = 0;
    d.keyframePending = true;
}

}  // namespace velmor::codec
