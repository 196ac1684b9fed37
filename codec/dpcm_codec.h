#pragma once

// A small predictive codec for one screen tile of at most 1024 pixels (tile mode Dpcm).
// Each colour is predicted from its already reconstructed left neighbour (or, in the
// first column, the pixel above); the differences are kept exactly (shift 0) or divided
// by 2^shift, and stored as three planes in one LZ4 block behind a 4-byte header holding
// the first pixel. Stateless: the decoder reproduces the encoder's reconstruction bit for
// bit from the payload, size and shift alone.

#include <cstddef>
#include <cstdint>

namespace velmor::codec {

class DpcmCodec {
  public:
    static constexpr int kMaxSide = 64;
    static constexpr int kMaxPixels = 1024;
    static constexpr uint64_t kMinOutputCapacity = 64;

    // Encodes a width x height BGRA tile (alpha ignored). Returns the bytes written (4 plus
    // the LZ4 block), or 0 when the arguments are outside the limits or the block does
    // not fit in `capacity`.
    static size_t EncodeTile(const uint8_t* src, int width, int height, int srcStride,
                             uint8_t shift, uint8_t* dst, uint64_t capacity);

    // Decodes into width x height BGRA pixels with alpha 255 at `dst`. Returns false for
    // arguments outside the limits or a block that does not expand to exactly the
    // residuals the tile needs; the first pixel may already be written then.
    static bool DecodeTile(const uint8_t* encoded, uint64_t length, int width, int height,
                           uint8_t shift, uint8_t* dst, int dstStride);
};

}  // namespace velmor::codec
