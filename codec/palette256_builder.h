#pragma once

#include <cstdint>

namespace velmor {

// Lists the colours of a 32x32 tile (alpha forced to 255) in order of first appearance
// and the palette index of every pixel, row by row. False, as soon as a 257th colour
// turns up, when the tile has more than 256 colours; palette, indices and count are only
// meaningful after true. Uses the AVX2 variant where the CPU has it.
bool TryBuildPalette256(const uint8_t* tile, int stride, uint32_t* palette, uint8_t* indices,
                        uint32_t& count);

// The same results, looking up a run of 8 equal pixels once. Sets count to 0 on failure.
// Only for CPUs with AVX2.
bool TryBuildPalette256Avx2(const uint8_t* tile, int stride, uint32_t* palette, uint8_t* indices,
                            uint32_t& count);

}  // namespace velmor
