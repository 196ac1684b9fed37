#include "capture/x264_stream.h"

#include <cstdarg>
#include <cstdio>
#include <string>

extern "C" {
#include <x264.h>
}

#include "base/logger.h"

namespace velmor {
namespace {

// Colour description in the stream, as OpenRealTimeEncoder signals it (H.264 VUI codes):
// BT.709 primaries, the sRGB transfer, BT.601 matrix, full range.
constexpr int kPrimariesBt709 = 1;
constexpr int kTransferSrgb = 13;
constexpr int kMatrixSmpte170m = 6;
// The top of H.264's own quantiser scale. Past it libx264 wipes out residuals to hold a
// rate too low for the picture: at the rate a viewer that lags leaves the encoder (0.015
// bit a pixel) a key picture became a blur, and a block that turned from black to white
// stayed black for seconds. At 51 at most a picture stays legible, and its units go over
// the rate instead.
constexpr int kHighestQuantiser = 51;

// libx264's messages (its statistics when it closes among them) go to the log, not to
// the application's stderr.
void ForwardX264Line(void*, int level, const char* format, va_list arguments) {
    char line[1024];
    std::vsnprintf(line, sizeof line, format, arguments);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (text.empty()) {
        return;
    }
    auto logger = common::Logger::GetCoreLogger();
    // A unit over the rate is what the quantiser's ceiling chooses, not a fault: at a
    // starved rate it would be said for nearly every picture.
    const bool overRate = text.starts_with("VBV underflow");
    if (level <= X264_LOG_WARNING && !overRate) {
        logger->warn("[X264] {}", text);
    } else {
        logger->debug("[X264] {}", text);
    }
}

void ApplyRates(x264_param_t& param, uint32_t bitsPerSecond) {
    const int capKbits = static_cast<int>(int64_t{DataRateLimitBytes(bitsPerSecond)} * 8 / 1000);
    param.rc.i_rc_method = X264_RC_ABR;
    param.rc.i_bitrate = static_cast<int>(bitsPerSecond / 1000);
    param.rc.i_vbv_max_bitrate = capKbits;
    param.rc.i_vbv_buffer_size = capKbits;
}

}  // namespace

struct X264Stream::State {
    x264_param_t param{};
    x264_t* encoder = nullptr;

    ~State() {
        if (encoder != nullptr) {
            x264_encoder_close(encoder);
        }
    }
};

X264Stream::X264Stream(std::unique_ptr<State> state) : state_(std::move(state)) {}

X264Stream::~X264Stream() = default;

common::Result<std::unique_ptr<X264Stream>> X264Stream::Open(const RealTimeEncoderConfig& config) {
    using common::ErrorCode;
    auto state = std::make_unique<State>();
    x264_param_t& p = state->param;
    if (x264_param_default_preset(&p, config.h264Preset, "zerolatency") < 0) {
        return common::Fail(ErrorCode::kInvalidArgument,
                            std::string("libx264 has no preset ") + config.h264Preset,
                            common::ErrorCategory::kCodec);
    }
    p.i_width = static_cast<int>(config.codedWidth);
    p.i_height = static_cast<int>(config.codedHeight);
    p.i_csp = X264_CSP_I420;
    p.i_threads = config.h264Threads;
    p.i_fps_num = config.fps;
    p.i_fps_den = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = static_cast<uint32_t>(kVideoPtsPerSecond);
    p.i_keyint_max = X264_KEYINT_MAX_INFINITE;
    p.i_bframe = 0;
    p.b_repeat_headers = 1;
    p.b_annexb = 1;
    p.vui.b_fullrange = 1;
    p.vui.i_colorprim = kPrimariesBt709;
    p.vui.i_transfer = kTransferSrgb;
    p.vui.i_colmatrix = kMatrixSmpte170m;
    p.analyse.b_mb_info = 1;
    p.pf_log = ForwardX264Line;
    p.i_log_level = X264_LOG_INFO;
    p.rc.i_qp_max = kHighestQuantiser;
    ApplyRates(p, config.bitsPerSecond);
    state->encoder = x264_encoder_open(&p);
    if (state->encoder == nullptr) {
        return common::Fail(ErrorCode::kCodecFailure, "libx264 could not be opened",
                            common::ErrorCategory::kCodec);
    }
    x264_encoder_parameters(state->encoder, &p);
    return std::unique_ptr<X264Stream>(new X264Stream(std::move(state)));
}

bool X264Stream::Encode(const X264Input& picture, int64_t pts, bool idr,
                        std::optional<X264Output>& out) {
    out.reset();
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    for (int plane = 0; plane < 3; ++plane) {
        in.img.plane[plane] = const_cast<uint8_t*>(picture.planes[plane]);
        in.img.i_stride[plane] = picture.strides[plane];
    }
    in.i_pts = pts;
    in.i_type = idr ? X264_TYPE_IDR : X264_TYPE_AUTO;
    // Read during this call only (no frame threads, no lookahead); libx264 writes to it
    // only when asked to update it, which it is not.
    in.prop.mb_info = const_cast<uint8_t*>(picture.unchangedMacroblocks);
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t coded;
    const int size = x264_encoder_encode(state_->encoder, &nals, &count, &in, &coded);
    if (size < 0) {
        return false;
    }
    if (size == 0 || count == 0) {
        return true;
    }
    // libx264 writes a picture's units one after another in one buffer.
    X264Output unit;
    unit.bytes.assign(nals[0].p_payload, nals[0].p_payload + size);
    unit.keyframe = coded.b_keyframe != 0;
    unit.pts = coded.i_pts;
    out = std::move(unit);
    return true;
}

void X264Stream::SetBitrate(uint32_t bitsPerSecond) {
    ApplyRates(state_->param, bitsPerSecond);
    x264_encoder_reconfig(state_->encoder, &state_->param);
}

int64_t X264Stream::EffectiveBitrate() const {
    return int64_t{state_->param.rc.i_bitrate} * 1000;
}

}  // namespace velmor
