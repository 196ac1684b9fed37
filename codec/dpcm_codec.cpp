/*
 * The encoder writes the first pixel opaque, then LZ4-compresses the three residual planes built
 * by DpcmResiduals. The decoder expands the block and rebuilds each pixel from its already decoded
 * left or upper neighbour in the destination, using the same shift rule so both sides agree.
 */
#include "codec/dpcm_codec.h"

#include <lz4.h>

#include <algorithm>
#include <array>
#include <climits>

#include "codec/dpcm_residuals.h"

namespace velmor::codec {

namespace {

constexpr size_t kHeaderBytes = 4;
constexpr int kPlanes = 3;  // blue, green, red
// 3 × 1023 = 3069 bytes: the residual buffer for the largest tile, held on the stack.
constexpr size_t kMaxResidualBytes = kPlanes * (DpcmCodec::kMaxPixels - 1);

bool SizeAllowed(int width, int height) {
    // Example: 64 × 16 passes with exactly 1024 pixels; 64 × 64 fails on the pixel count although
    // each side fits.
    return width >= 1 && width <= DpcmCodec::kMaxSide && height >= 1 &&
           height <= DpcmCodec::kMaxSide && width * height <= DpcmCodec::kMaxPixels;
}

// Blue, green and red of `from`, with alpha 255: the header's first pixel on both sides.
void CopyOpaque(const uint8_t* from, uint8_t* to) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
    to[3] = 255;
}

uint8_t DecodeSample(uint8_t residual, int prediction, int shift) {
    // Shift 0 adds modulo 256, undoing the wrapped difference the encoder stored: prediction 250
    // with residual 10 gives 4.
    if (shift == 0) {
        return static_cast<uint8_t>(prediction + residual);
    }
    // Otherwise the byte is a signed step count: prediction 200, residual -2, shift 2 gives 192,
    // clamped to 0..255.
    const int q = static_cast<int8_t>(residual);
    const int64_t reconstructed = prediction + int64_t{q} * (int64_t{1} << shift);
    return static_cast<uint8_t>(std::clamp<int64_t>(reconstructed, 0, 255));
}

}  // namespace

size_t DpcmCodec::EncodeTile(const uint8_t* src, int width, int height, int srcStride,
                             uint8_t shift, uint8_t* dst, uint64_t capacity) {
    if (capacity < kMinOutputCapacity || !SizeAllowed(width, height) || src == nullptr ||
        dst == nullptr) {
        return 0;
    }
    // The header is written before compression, so the first four bytes of dst change even when 0
    // is returned.
    CopyOpaque(src, dst);
    const int pixels = width * height;
    if (pixels == 1) {
        return kHeaderBytes;
    }
    const size_t plane = static_cast<size_t>(pixels - 1);
    std::array<uint8_t, kMaxResidualBytes> residuals;
    DpcmResiduals(src, width, height, srcStride, shift, residuals.data());

    const uint64_t room = std::min<uint64_t>(capacity - kHeaderBytes, INT_MAX);
    const int written =
        LZ4_compress_default(reinterpret_cast<const char*>(residuals.data()),
                             reinterpret_cast<char*>(dst + kHeaderBytes),
                             static_cast<int>(kPlanes * plane), static_cast<int>(room));
    // LZ4 returns 0 when the block does not fit in room, and that becomes the 0 result.
    return written <= 0 ? 0 : kHeaderBytes + static_cast<size_t>(written);
}

bool DpcmCodec::DecodeTile(const uint8_t* encoded, uint64_t length, int width, int height,
                           uint8_t shift, uint8_t* dst, int dstStride) {
    if (!SizeAllowed(width, height) || length < kHeaderBytes || encoded == nullptr ||
        dst == nullptr) {
        return false;
    }
    CopyOpaque(encoded, dst);
    const int pixels = width * height;
    if (pixels == 1) {
        return true;
    }
    const int s = DpcmEffectiveShift(shift);
    const size_t plane = static_cast<size_t>(pixels - 1);
    const int expected = static_cast<int>(kPlanes * plane);
    std::array<uint8_t, kMaxResidualBytes> residuals;
    const uint64_t blockBytes = std::min<uint64_t>(length - kHeaderBytes, INT_MAX);
    // A malformed block makes LZ4_decompress_safe return a negative count without writing past
    // expected; anything other than exactly 3 × (pixels − 1) bytes is rejected.
    const int produced = LZ4_decompress_safe(reinterpret_cast<const char*>(encoded + kHeaderBytes),
                                             reinterpret_cast<char*>(residuals.data()),
                                             static_cast<int>(blockBytes), expected);
    if (produced != expected) {
        return false;
    }

    size_t i = 0;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = dst + static_cast<ptrdiff_t>(y) * dstStride;
        for (int x = (y == 0 ? 1 : 0); x < width; ++x, ++i) {
            // The predictor is read from dst itself, which already holds this tile's decoded
            // pixels. Row 0 starts at x = 1, so the row above is read only from row 1 onward.
            const uint8_t* predictor = x >= 1 ? row + 4 * (x - 1) : row - dstStride;
            uint8_t* out = row + 4 * x;
            for (int c = 0; c < kPlanes; ++c) {
                out[c] = DecodeSample(residuals[c * plane + i], predictor[c], s);
            }
            out[3] = 255;
        }
    }
    return true;
}

}  // namespace velmor::codec
