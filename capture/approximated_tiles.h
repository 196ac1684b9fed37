#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmor {

// Tiles last coded with an approximation, by a digest of the screen's pixels and of the
// reference the coding left. Such a tile differs from its reference on a still screen,
// and a coding that does not converge (a soft residual against clipped colours) would
// find it changed and send it again every frame: while the pair of pictures is the one
// coded, nothing new is there to send, and the refinement owes the exact copy. Any other
// write to the reference or change on the screen breaks the pair.
class ApproximatedTiles {
  public:
    // Pixels of a tile: `rows` rows of `rowBytes` bytes, `stride` apart.
    struct TilePixels {
        const uint8_t* source;
        int sourceStride;
        const uint8_t* reference;
        int referenceStride;
        int rowBytes;
        int rows;
    };

    void FitToGrid(size_t tiles);
    void Note(uint32_t index, const TilePixels& pixels);
    // The tile shows what it showed when coded, and the reference still holds what that
    // coding left.
    bool Unchanged(uint32_t index, const TilePixels& pixels) const;

  private:
    struct Pair {
        uint64_t sourceFirstRow = 0;
        uint64_t source = 0;
        uint64_t reference = 0;
    };
    std::vector<Pair> pairs_;
};

}  // namespace velmor
