#include "capture/video_encoder_settings.h"

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

namespace velmor {
namespace {

// libx265 is slower at any preset than libx264 at its chosen one. "zerolatency" turns off
// B-frames, lookahead and frame threading so every picture leaves at once.
constexpr const char* kHevcPreset = "ultrafast";
constexpr const char* kTune = "zerolatency";
constexpr int kKeyframeIntervalSeconds = 4;

}  // namespace

std::string AvErrorText(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof(text));
    return text;
}

uint8_t NormalizeVideoCodec(uint8_t requested) {
    return requested == kVideoCodecHevc ? kVideoCodecHevc : kVideoCodecH264;
}

const char* VideoCodecLabel(uint8_t codec) {
    return codec == kVideoCodecHevc ? "HEVC/H.265" : "H.264";
}

const char* VideoEncoderName(uint8_t codec) {
    return codec == kVideoCodecHevc ? "libx265" : "libx264";
}

uint32_t DataRateLimitBytes(uint32_t bitsPerSecond) {
    return static_cast<uint32_t>(static_cast<double>(bitsPerSecond) * 0.125 * 1.2);
}

void AvCodecContextDeleter::operator()(AVCodecContext* context) const {
    avcodec_free_context(&context);
}

void ApplyRateControl(AVCodecContext& context, uint32_t bitsPerSecond) {
    const int64_t capBits = int64_t{DataRateLimitBytes(bitsPerSecond)} * 8;
    context.bit_rate = bitsPerSecond;
    context.rc_max_rate = capBits;
    context.rc_buffer_size = static_cast<int>(capBits);
}

common::Result<AvCodecContextPtr> OpenRealTimeEncoder(const RealTimeEncoderConfig& config) {
    using common::ErrorCode;
    const uint8_t codec = NormalizeVideoCodec(config.codec);
    const char* name = VideoEncoderName(codec);
    const AVCodec* encoder = avcodec_find_encoder_by_name(name);
    if (encoder == nullptr) {
        return common::Fail(ErrorCode::kNotFound,
                            std::string("this libavcodec has no ") + name + " encoder",
                            common::ErrorCategory::kCodec);
    }
    AvCodecContextPtr context(avcodec_alloc_context3(encoder));
    if (!context) {
        return common::Fail(ErrorCode::kAllocationFailed, "no memory for the encoder context",
                            common::ErrorCategory::kCodec);
    }
    AVCodecContext& c = *context;
    c.width = static_cast<int>(config.codedWidth);
    c.height = static_cast<int>(config.codedHeight);
    c.pix_fmt = AV_PIX_FMT_YUV420P;
    c.time_base = AVRational{1, static_cast<int>(kVideoPtsPerSecond)};
    c.framerate = AVRational{static_cast<int>(config.fps), 1};
    c.gop_size = static_cast<int>(config.fps) * kKeyframeIntervalSeconds;
    c.max_b_frames = 0;
    if (codec == kVideoCodecH264) {
        // Slice threads (zerolatency has no frame threads). libx265 would take 0 as
        // "automatic frame threads", which holds pictures back; its default of one frame
        // thread still spreads rows over a thread pool.
        c.thread_count = config.h264Threads;
    }
    // Full range keeps screen whites and blacks exact; decoders read it from the VUI.
    c.color_range = AVCOL_RANGE_JPEG;
    c.colorspace = AVCOL_SPC_SMPTE170M;
    c.color_primaries = AVCOL_PRI_BT709;
    c.color_trc = AVCOL_TRC_IEC61966_2_1;
    ApplyRateControl(c, config.bitsPerSecond);

    // Options this libavcodec build lacks are skipped; the encoder still runs.
    av_opt_set(c.priv_data, "preset", codec == kVideoCodecHevc ? kHevcPreset : config.h264Preset,
               0);
    av_opt_set(c.priv_data, "tune", kTune, 0);
    av_opt_set_int(c.priv_data, "forced-idr", 1, 0);
    if (codec == kVideoCodecHevc) {
        // Closed groups of pictures: with open ones libx265 codes forced keyframes as CRA,
        // not IDR.
        av_opt_set(c.priv_data, "x265-params", "log-level=warning:open-gop=0", 0);
    }

    const int status = avcodec_open2(&c, encoder, nullptr);
    if (status < 0) {
        return common::Fail(ErrorCode::kCodecFailure,
                            std::string(name) + " could not be opened: " + AvErrorText(status),
                            common::ErrorCategory::kCodec, static_cast<uint32_t>(status));
    }
    return context;
}

}  // namespace velmor
