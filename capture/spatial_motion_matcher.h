#pragma once

// Finds screen content that moved between two captured pictures (a scrolled page, a
// dragged window) by matching whole 64x64 blocks, and reports each move as a copy
// rectangle. Part of the encoder's toolkit; the tile encoder does not use it yet.

#include <cstdint>
#include <vector>

#include "capture/host_capture_session.h"

namespace velmor {

// Take the rectangle at (srcX, srcY) of the previous picture and place it at
// (dstX, dstY); width and height are multiples of 64.
struct DetectedMotionMatch {
    uint16_t srcX = 0;
    uint16_t srcY = 0;
    uint16_t dstX = 0;
    uint16_t dstY = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    bool operator==(const DetectedMotionMatch&) const = default;
};

class SpatialMotionMatcher {
  public:
    SpatialMotionMatcher() = default;

    void Reset(uint32_t width, uint32_t height);

    // Pictures are BGRA, rows packed at width x 4 bytes. Fills `matches` with at most
    // `maxMatches` rectangles, the largest moved area first; within one move the
    // rectangles are ordered so that applying them one after another in place is safe.
    void FindMotionBlocks(const uint8_t* current, const uint8_t* previous, int32_t width,
                          int32_t height, std::vector<DetectedMotionMatch>& matches,
                          uint64_t maxMatches);

    // The parts of the move's source that its destination leaves uncovered: none when
    // the two coincide, the whole source when they do not overlap, else up to two strips.
    static void ComputeHoleRects(const DetectedMotionMatch& match, std::vector<DamageRect>& holes);

  private:
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    // One mark per block, reused while grouping blocks into rectangles.
    std::vector<uint8_t> blockMask_;
};

}  // namespace velmor
