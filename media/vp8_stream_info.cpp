/*
 * Reads a VP8 keyframe's declared picture size with libvpx's vpx_codec_peek_stream_info, which
 * looks at the frame header without decoding.
 */
#include "media/vp8_stream_info.h"

#include <limits>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

namespace velmor::codec {

std::optional<Vp8PictureSize> PeekVp8KeyframeSize(const uint8_t* data, size_t length) {
    // The libvpx call takes an unsigned int length, so longer input is refused rather than
    // truncated.
    if (!data || length == 0 || length > std::numeric_limits<unsigned int>::max()) {
        return std::nullopt;
    }
    vpx_codec_stream_info_t info{};
    info.sz = sizeof(info);
    if (vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), data, static_cast<unsigned int>(length),
                                   &info) != VPX_CODEC_OK ||
        !info.is_kf) {
        return std::nullopt;
    }
    return Vp8PictureSize{static_cast<int>(info.w), static_cast<int>(info.h)};
}

}  // namespace velmor::codec
