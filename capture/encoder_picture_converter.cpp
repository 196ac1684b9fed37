#include "capture/encoder_picture_converter.h"

#include <cstring>

#include <libyuv/convert_from_argb.h>

extern "C" {
#include <libavutil/frame.h>
}

namespace velmor {

bool ConvertBgraToFullRangeI420(const BgraPictureView& picture, AVFrame& frame) {
    if (picture.pixels == nullptr || picture.width == 0 || picture.height == 0 ||
        frame.width != static_cast<int>(EvenCodedSize(picture.width)) ||
        frame.height != static_cast<int>(EvenCodedSize(picture.height))) {
        return false;
    }
    const int width = static_cast<int>(picture.width);
    const int height = static_cast<int>(picture.height);
    // libyuv's "ARGB" is B, G, R, A in memory, our BGRA.
    if (libyuv::ARGBToJ420(picture.pixels, static_cast<int>(picture.strideBytes), frame.data[0],
                           frame.linesize[0], frame.data[1], frame.linesize[1], frame.data[2],
                           frame.linesize[2], width, height) != 0) {
        return false;
    }
    // The chroma planes already cover the padding: libyuv rounds their size up.
    uint8_t* luma = frame.data[0];
    const int lumaStride = frame.linesize[0];
    if (width & 1) {
        for (int row = 0; row < height; ++row) {
            luma[row * lumaStride + width] = luma[row * lumaStride + width - 1];
        }
    }
    if (height & 1) {
        std::memcpy(luma + height * lumaStride, luma + (height - 1) * lumaStride,
                    static_cast<size_t>(frame.width));
    }
    return true;
}

}  // namespace velmor
