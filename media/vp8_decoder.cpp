/*
 * Wraps a libvpx VP8 decoding context kept in Impl. Initialize recreates the context, DecodeToRgba
 * feeds one compressed frame and writes the decoded picture through libyuv, and Reset or
 * destruction destroys the context. The initialized flag records whether the context must be
 * destroyed, so Release can be called any number of times. Decoding before Initialize or after
 * Reset returns kNotInitialized.
 */
#include "media/vp8_decoder.h"

#include <algorithm>
#include <limits>

#include <libyuv/convert_argb.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "base/logger.h"
#include "media/vp8_encoder.h"

namespace velmor::codec {

namespace {

constexpr int kMaxDecoderThreads = 8;

common::Unexpected CodecFail(common::ErrorCode code, std::string_view message) {
    return common::Fail(code, message, common::ErrorCategory::kCodec);
}

}  // namespace

struct Vp8VideoDecoder::Impl {
    vpx_codec_ctx_t context{};
    vpx_codec_dec_cfg_t settings{};
    bool initialized = false;
    int width = 0;
    int height = 0;

    void Release() {
        if (initialized) {
            vpx_codec_destroy(&context);
            initialized = false;
        }
    }
};

Vp8VideoDecoder::Vp8VideoDecoder() : impl_(std::make_unique<Impl>()) {}

Vp8VideoDecoder::~Vp8VideoDecoder() {
    impl_->Release();
}

common::Result<void> Vp8VideoDecoder::Initialize(int width, int height, int threads) {
    auto& d = *impl_;
    d.Release();
    d.width = width;
    d.height = height;
    // Zero picks DefaultCodecThreads(), and other counts are capped at 8; the max below turns zero
    // or negative results into 1, so -3 gives 1 and 12 gives 8.
    const int inForce =
        threads == 0 ? DefaultCodecThreads() : std::min(threads, kMaxDecoderThreads);
    // The values follow the vpx_codec_dec_cfg_t order of threads, width and height, with negative
    // sizes turned into 0.
    d.settings = {static_cast<unsigned>(std::max(inForce, 1)),
                  static_cast<unsigned>(std::max(width, 0)),
                  static_cast<unsigned>(std::max(height, 0))};
    if (vpx_codec_dec_init(&d.context, vpx_codec_vp8_dx(), &d.settings, 0) != VPX_CODEC_OK) {
        common::Logger::GetCoreLogger()->error("Vp8VideoDecoder: vpx_codec_dec_init failed: {}",
                                               vpx_codec_error(&d.context));
        return CodecFail(common::ErrorCode::kPlatformFailure, "Failed to init VP8 decoder context");
    }
    d.initialized = true;
    common::Logger::GetCoreLogger()->info(
        "Vp8VideoDecoder: Initialized Google VP8 real-time decoder ({}x{}, threads={})", width,
        height, d.settings.threads);
    return {};
}

common::Result<void> Vp8VideoDecoder::DecodeToRgba(const uint8_t* data, size_t length, uint8_t* out,
                                                   int stride, int width, int height) {
    auto& d = *impl_;
    if (!d.initialized) {
        return CodecFail(common::ErrorCode::kNotInitialized, "VP8 decoder not initialized");
    }
    // vpx_codec_decode takes an unsigned int length, so longer buffers are refused rather than cut
    // short.
    if (!data || length == 0 || length > std::numeric_limits<unsigned int>::max() || !out) {
        return CodecFail(common::ErrorCode::kInvalidArgument, "VP8 decoder was given no frame");
    }
    if (vpx_codec_decode(&d.context, data, static_cast<unsigned int>(length), nullptr, 0) !=
        VPX_CODEC_OK) {
        common::Logger::GetCoreLogger()->error("Vp8VideoDecoder: vpx_codec_decode failed: {}",
                                               vpx_codec_error(&d.context));
        return CodecFail(common::ErrorCode::kDecodeFailed, "VP8 decode packet failed");
    }
    vpx_codec_iter_t iterator = nullptr;
    // Only the first picture the iterator yields is converted.
    const vpx_image_t* picture = vpx_codec_get_frame(&d.context, &iterator);
    if (!picture) {
        return CodecFail(common::ErrorCode::kNoOutputFrame, "VP8 get_frame returned null");
    }
    // out is written at the caller's width and height, so a picture of any other size is refused
    // rather than converted into out.
    if (static_cast<int>(picture->d_w) != width || static_cast<int>(picture->d_h) != height) {
        return CodecFail(common::ErrorCode::kDecodeFailed,
                         "VP8 picture size differs from the announced size");
    }
    // libyuv's ARGB is B, G, R, A in memory order, and out needs stride x height bytes; J420 uses
    // the full-range coefficients.
    libyuv::J420ToARGB(picture->planes[VPX_PLANE_Y], picture->stride[VPX_PLANE_Y],
                       picture->planes[VPX_PLANE_U], picture->stride[VPX_PLANE_U],
                       picture->planes[VPX_PLANE_V], picture->stride[VPX_PLANE_V], out, stride,
                       width, height);
    return {};
}

// After Reset, settings keep their last values, so Threads still reports the old count.
void Vp8VideoDecoder::Reset() {
    impl_->Release();
    impl_->width = 0;
    impl_->height = 0;
}

int Vp8VideoDecoder::Threads() const {
    return static_cast<int>(impl_->settings.threads);
}

}  // namespace velmor::codec
