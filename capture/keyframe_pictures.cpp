/*
 * Prepares captured pictures for tile keyframes. BuildLowBandwidthKeyframe halves the picture with
 * Downscale2x2Rgba and converts it to YUV 4:2:0 as the payload. It then decodes that payload back
 * and upsamples it, so the host holds the same picture the viewer rebuilds. MeanColour,
 * HasBlankBands and KeyframeLooksBlank are separate checks on a captured picture.
 */
#include "capture/keyframe_pictures.h"

#include <algorithm>

#include <cstring>

#include "capture/tile_pixel_checks.h"
#include "codec/pixel_converters.h"
#include "protocol/tile_frame_format.h"

namespace velmor {

void Downscale2x2Rgba(const uint8_t* source, int32_t width, int32_t height, uint8_t* destination) {
    if (width < 2 || height < 2) {
        return;
    }
    const int32_t halfWidth = width / 2;
    const size_t sourceRow = size_t(width) * 4;
    // Odd sizes drop the last column or row: a 5x3 picture gives 2x1, reading only source columns
    // 0..3 and rows 0..1.
    for (int32_t r = 0; r < height / 2; ++r) {
        const uint8_t* top = source + size_t(2 * r) * sourceRow;
        const uint8_t* bottom = top + sourceRow;
        uint8_t* out = destination + size_t(r) * size_t(halfWidth) * 4;
        for (int32_t c = 0; c < halfWidth; ++c) {
            for (int k = 0; k < 4; ++k) {
                const int sum =
                    top[8 * c + k] + top[8 * c + 4 + k] + bottom[8 * c + k] + bottom[8 * c + 4 + k];
                // Adding 2 before the shift rounds to nearest: a sum of 6 gives (6+2)>>2 = 2, and
                // a sum of 1 gives 0.
                out[4 * c + k] = static_cast<uint8_t>((sum + 2) >> 2);
            }
        }
    }
}

void BuildLowBandwidthKeyframe(const uint8_t* picture, uint32_t width, uint32_t height,
                               std::vector<uint8_t>& halfSize, std::vector<uint8_t>& payload,
                               uint8_t* viewerPicture) {
    const int w2 = static_cast<int>(width / 2);
    const int h2 = static_cast<int>(height / 2);
    halfSize.resize(size_t(w2) * size_t(h2) * 4);
    Downscale2x2Rgba(picture, static_cast<int32_t>(width), static_cast<int32_t>(height),
                     halfSize.data());
    // Sized to everything the converters touch, the same extent the viewer expects.
    payload.assign(LowBandwidthKeyframeBytes(width, height), 0);
    RgbToYuv420(halfSize.data(), w2, h2, w2 * 4, payload.data());
    // Decoding the payload back into halfSize replaces the downscaled picture with its YUV round
    // trip, so viewerPicture carries the same conversion losses the viewer sees.
    Yuv420ToRgb(payload.data(), w2, h2, halfSize.data(), w2 * 4);
    Upsample2xRgba(halfSize.data(), w2, h2, viewerPicture, static_cast<int>(width),
                   static_cast<int>(height));
}

uint32_t MeanColour(const uint8_t* topLeft, int32_t stride, int32_t w, int32_t h) {
    uint64_t sums[3] = {0, 0, 0};
    for (int32_t row = 0; row < h; ++row) {
        const uint8_t* pixel = topLeft + static_cast<ptrdiff_t>(row) * stride;
        for (int32_t column = 0; column < w; ++column, pixel += 4) {
            sums[0] += pixel[0];
            sums[1] += pixel[1];
            sums[2] += pixel[2];
        }
    }
    // Clamping w and h at 0 and the count at 1 avoids dividing by zero; an empty or negative block
    // leaves the sums at 0 and returns 0xFF000000.
    const uint64_t count =
        std::max<uint64_t>(uint64_t(std::max(w, 0)) * uint64_t(std::max(h, 0)), 1);
    uint32_t colour = 0xFF000000u;
    for (int channel = 0; channel < 3; ++channel) {
        // Adding half the count rounds to nearest, and channel 0 lands in the lowest byte: sums of
        // 3, 0, 0 over 2 pixels give (3+1)/2 = 2 in the low byte.
        colour |= static_cast<uint32_t>((sums[channel] + count / 2) / count) << (8 * channel);
    }
    return colour;
}

bool HasBlankBands(const uint8_t* picture, uint32_t width, uint32_t height, int32_t& zeroRows) {
    zeroRows = CountZeroRows(picture, static_cast<int>(width), static_cast<int>(height));
    // With height 100, 49 zero rows count as bands, but 50 do not, since 2*50 is not below 100.
    // The int64_t keeps the doubling from overflowing.
    return zeroRows >= 1 && 2 * int64_t{zeroRows} < int64_t{height};
}

bool KeyframeLooksBlank(const uint8_t* picture, uint64_t frameBytes) {
    constexpr uint64_t kSampleStride = 4093;
    // 16376 bytes is 4094 pixels, the fewest that hold the sample at pixel 4093; anything smaller
    // is reported blank without sampling.
    if (frameBytes < 16376) {
        return true;
    }
    const uint64_t pixels = frameBytes / 4;
    uint32_t first;
    std::memcpy(&first, picture, 4);
    for (uint64_t i = kSampleStride; i < pixels; i += kSampleStride) {
        uint32_t sample;
        std::memcpy(&sample, picture + 4 * i, 4);
        // The first sample whose low three bytes differ from pixel 0 ends the scan as not blank.
        if (((sample ^ first) & 0x00FFFFFFu) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace velmor
