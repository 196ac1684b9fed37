#pragma once

// The encoder's half of the DPCM codec (dpcm_codec.h): the residual planes of a tile.

#include <cstddef>
#include <cstdint>

namespace velmor::codec {

// Only the low five bits of a shift count, on both sides, so any param byte decodes as it
// was encoded.
inline int DpcmEffectiveShift(uint8_t shift) {
    return shift & 31;
}

// Writes the blue, green and red residuals of a width x height BGRA tile (rows `stride`
// bytes apart; the first pixel has none) as three planes of width * height - 1 bytes
// each, at `shift` (only its low five bits count). Each sample is predicted from its
// reconstructed left neighbour, or in the first column from the one above. Tiles hold at
// most 1024 pixels, sides at most 64. Uses AVX2 where the CPU has it for tiles at least
// two pixels wide whose rows come in eights, at shifts below 8.
void DpcmResiduals(const uint8_t* src, int width, int height, int stride, uint8_t shift,
                   uint8_t* residuals);
// The same, a sample at a time.
void DpcmResidualsScalar(const uint8_t* src, int width, int height, int stride, uint8_t shift,
                         uint8_t* residuals);
// The same, eight rows at a time, for the tiles above; only for CPUs with AVX2.
void DpcmResidualsAvx2(const uint8_t* src, int width, int height, int stride, uint8_t shift,
                       uint8_t* residuals);

}  // namespace velmor::codec
