/*
 * Finds blocks of the current picture that reappear unchanged at another block position of the
 * previous picture, and turns them into copy rectangles. Previous-picture blocks are indexed by a
 * sampled hash. Each changed, non-uniform current block looks up candidates with an equal hash,
 * checks them byte for byte and keeps the nearest within 256 pixels per axis. Blocks sharing a
 * motion vector form a group, and groups are taken in first-matched order. Each group is merged
 * into rectangles through blockMask_ and sorted for in-place copying, and the groups are emitted
 * largest area first up to the caller's limit.
 */
#include "capture/spatial_motion_matcher.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

namespace velmor {

namespace {

// Block side in pixels; blocks sit only on the 64-pixel grid, so every motion vector is a multiple
// of 64.
constexpr int32_t kBlock = 64;
// Largest accepted shift per axis, in pixels: four blocks.
constexpr int32_t kSearchRadius = 256;
// Base of the per-row multipliers; adding 8k keeps each multiplier odd and different, so equal
// bytes in different sampled rows contribute differently.
constexpr uint64_t kHashStepBase = 0x9E3779B97F4A7C15ull;

struct MotionVector {
    int32_t dx = 0;
    int32_t dy = 0;
    auto operator<=>(const MotionVector&) const = default;
};

// One picture cut into whole 64x64 blocks; the strips right of and below the last
// whole block are not part of it.
struct BlockGrid {
    const uint8_t* pixels;
    int32_t width;
    int32_t columns;

    // Blocks are numbered row-major over the grid and each pixel is 4 bytes. Example with 10
    // columns: block 23 is column 3, row 2, so x = 192 and y = 128 + row.
    const uint8_t* Row(int32_t block, int32_t row) const {
        const int32_t x = (block % columns) * kBlock;
        const int32_t y = (block / columns) * kBlock + row;
        return pixels + (static_cast<size_t>(y) * width + x) * 4;
    }
    uint32_t Pixel(int32_t block, int32_t row, int32_t column) const {
        uint32_t value;
        std::memcpy(&value, Row(block, row) + column * 4, 4);
        return value;
    }
};

constexpr size_t kBlockRowBytes = kBlock * 4;

// A sampled test: every fourth pixel of every fourth row equals the top-left pixel.
bool IsUniform(const BlockGrid& grid, int32_t block) {
    const uint32_t first = grid.Pixel(block, 0, 0);
    for (int32_t row = 0; row < kBlock; row += 4) {
        for (int32_t column = 0; column < kBlock; column += 4) {
            if (grid.Pixel(block, row, column) != first) {
                return false;
            }
        }
    }
    return true;
}

// Hashes only rows 0, 8, ..., 56, so equal hashes do not prove equal blocks; callers confirm with
// BlocksEqual.
uint64_t BlockHash(const BlockGrid& grid, int32_t block) {
    uint64_t hash = 0;
    for (uint64_t k = 0; k < 8; ++k) {
        const uint64_t rowHash =
            XXH3_64bits(grid.Row(block, static_cast<int32_t>(k * 8)), kBlockRowBytes);
        hash ^= rowHash * (kHashStepBase + 8 * k);
    }
    return hash;
}

bool BlocksEqual(const BlockGrid& a, int32_t blockA, const BlockGrid& b, int32_t blockB) {
    for (int32_t row = 0; row < kBlock; ++row) {
        if (std::memcmp(a.Row(blockA, row), b.Row(blockB, row), kBlockRowBytes) != 0) {
            return false;
        }
    }
    return true;
}

// Keys that let a group's rectangles be copied in place one after another: a copy
// never overwrites a source that a later copy of the same move still reads.
int32_t InPlaceOrderKey(const DetectedMotionMatch& match, MotionVector vector) {
    // Moves downward are taken bottom first, because a larger dstY gives a smaller key; moves
    // upward are taken top first. With no vertical move, dstX is ordered the same way.
    if (vector.dy > 0) {
        return -match.dstY;
    }
    if (vector.dy < 0) {
        return match.dstY;
    }
    return vector.dx > 0 ? -match.dstX : match.dstX;
}

}  // namespace

void SpatialMotionMatcher::Reset(uint32_t width, uint32_t height) {
    width_ = width;
    height_ = height;
    blockMask_.clear();
}

void SpatialMotionMatcher::FindMotionBlocks(const uint8_t* current, const uint8_t* previous,
                                            int32_t width, int32_t height,
                                            std::vector<DetectedMotionMatch>& matches,
                                            uint64_t maxMatches) {
    matches.clear();
    // Pictures no wider or taller than one block give no matches.
    if (current == nullptr || previous == nullptr || width <= kBlock || height <= kBlock) {
        return;
    }
    // Partial blocks at the right and bottom edges are ignored; a width of 1000 gives 15 columns.
    const int32_t columns = width / kBlock;
    const int32_t rows = height / kBlock;
    const int32_t blockCount = columns * rows;
    const BlockGrid now{current, width, columns};
    const BlockGrid before{previous, width, columns};

    // Insertion order is row-major, so the first equal candidate is the first found.
    std::unordered_map<uint64_t, std::vector<int32_t>> previousBlocks;
    // Uniform previous blocks are not indexed, so they never become a copy source.
    for (int32_t block = 0; block < blockCount; ++block) {
        if (!IsUniform(before, block)) {
            previousBlocks[BlockHash(before, block)].push_back(block);
        }
    }

    std::map<MotionVector, std::vector<int32_t>> groups;
    std::vector<MotionVector> groupOrder;
    for (int32_t block = 0; block < blockCount; ++block) {
        // Blocks unchanged in place and uniform current blocks never become copy destinations.
        if (BlocksEqual(now, block, before, block) || IsUniform(now, block)) {
            continue;
        }
        const auto found = previousBlocks.find(BlockHash(now, block));
        if (found == previousBlocks.end()) {
            continue;
        }
        int32_t bestDistance = std::numeric_limits<int32_t>::max();
        std::optional<MotionVector> best;
        for (const int32_t candidate : found->second) {
            // Same position means a zero vector, which is no move.
            if (candidate == block) {
                continue;
            }
            // The vector is destination minus source position: a block at column 5 found at column
            // 3 of the same row gives dx = 128, dy = 0.
            const MotionVector vector{(block % columns - candidate % columns) * kBlock,
                                      (block / columns - candidate / columns) * kBlock};
            if (std::abs(vector.dx) > kSearchRadius || std::abs(vector.dy) > kSearchRadius) {
                continue;
            }
            const int32_t distance = std::abs(vector.dx) + std::abs(vector.dy);
            // Strict less-than keeps the earliest candidate among equally near ones, and the full
            // compare runs only for a candidate that would win.
            if (distance < bestDistance && BlocksEqual(now, block, before, candidate)) {
                bestDistance = distance;
                best = vector;
            }
        }
        if (best) {
            // The map finds the group, while groupOrder keeps vectors in first-matched order,
            // which decides the output order of equal-area groups.
            auto& group = groups[*best];
            if (group.empty()) {
                groupOrder.push_back(*best);
            }
            group.push_back(block);
        }
    }

    struct GroupRects {
        std::vector<DetectedMotionMatch> rects;
        uint64_t area = 0;
    };
    std::vector<GroupRects> grouped;
    // Holds only the current group's blocks; each mark is cleared once a rectangle covers it, so
    // the mask is all zero again before the next group.
    blockMask_.assign(static_cast<size_t>(blockCount), 0);
    for (const MotionVector vector : groupOrder) {
        for (const int32_t block : groups[vector]) {
            blockMask_[block] = 1;
        }
        GroupRects group;
        for (int32_t row = 0; row < rows; ++row) {
            for (int32_t column = 0; column < columns; ++column) {
                if (!blockMask_[row * columns + column]) {
                    continue;
                }
                // Greedy merge: from the first marked block in row-major order, extend right while
                // marks run, then down while the whole span below is marked. Example: marks in
                // columns 2 to 4 of rows 0 and 1 and in column 2 of row 2 give a 192x128
                // rectangle, then a 64x64 one.
                int32_t runWidth = 0;
                while (column + runWidth < columns &&
                       blockMask_[row * columns + column + runWidth]) {
                    ++runWidth;
                }
                int32_t runHeight = 1;
                while (row + runHeight < rows &&
                       std::all_of(
                           blockMask_.begin() + (row + runHeight) * columns + column,
                           blockMask_.begin() + (row + runHeight) * columns + column + runWidth,
                           [](uint8_t mark) { return mark != 0; })) {
                    ++runHeight;
                }
                for (int32_t r = row; r < row + runHeight; ++r) {
                    std::fill_n(blockMask_.begin() + r * columns + column, runWidth, 0);
                }
                DetectedMotionMatch match;
                match.dstX = static_cast<uint16_t>(column * kBlock);
                match.dstY = static_cast<uint16_t>(row * kBlock);
                match.width = static_cast<uint16_t>(runWidth * kBlock);
                match.height = static_cast<uint16_t>(runHeight * kBlock);
                // Source is destination minus vector; the source block lay inside the grid, so
                // neither coordinate goes negative.
                match.srcX = static_cast<uint16_t>(match.dstX - vector.dx);
                match.srcY = static_cast<uint16_t>(match.dstY - vector.dy);
                group.area += static_cast<uint64_t>(match.width) * match.height;
                group.rects.push_back(match);
            }
        }
        std::sort(group.rects.begin(), group.rects.end(),
                  [vector](const DetectedMotionMatch& a, const DetectedMotionMatch& b) {
                      return InPlaceOrderKey(a, vector) < InPlaceOrderKey(b, vector);
                  });
        grouped.push_back(std::move(group));
    }
    // Stable, so groups of equal area keep their first-matched order.
    std::stable_sort(grouped.begin(), grouped.end(),
                     [](const GroupRects& a, const GroupRects& b) { return a.area > b.area; });

    for (const GroupRects& group : grouped) {
        for (const DetectedMotionMatch& match : group.rects) {
            // The limit can cut a group partway, and a limit of 0 returns no matches.
            if (matches.size() >= maxMatches) {
                return;
            }
            matches.push_back(match);
        }
    }
}

void SpatialMotionMatcher::ComputeHoleRects(const DetectedMotionMatch& match,
                                            std::vector<DamageRect>& holes) {
    // Rectangles are given as left, top, right, bottom.
    holes.clear();
    const int64_t srcX = match.srcX;
    const int64_t srcY = match.srcY;
    const int64_t dstX = match.dstX;
    const int64_t dstY = match.dstY;
    const int64_t w = match.width;
    const int64_t h = match.height;
    // Unless both axes overlap, the destination covers none of the source, so the whole source is
    // a hole.
    const bool overlapX = srcX < dstX + w && dstX < srcX + w;
    const bool overlapY = srcY < dstY + h && dstY < srcY + h;
    if (!overlapX || !overlapY) {
        holes.push_back({srcX, srcY, srcX + w, srcY + h});
        return;
    }
    // For a vertical move, the strip of the source above or below the destination is exposed
    // across the full width.
    if (srcY < dstY) {
        holes.push_back({srcX, srcY, srcX + w, dstY});
    }
    if (dstY < srcY) {
        holes.push_back({srcX, dstY + h, srcX + w, srcY + h});
    }
    // Side strips span only the rows the two rectangles share, so they do not repeat the vertical
    // strip. Example: source (0,0) and destination (64,64), both 128x128, give (0,0)-(128,64) and
    // (0,64)-(64,128).
    const int64_t top = std::max(srcY, dstY);
    const int64_t bottom = std::min(srcY, dstY) + h;
    if (srcX < dstX) {
        holes.push_back({srcX, top, dstX, bottom});
    }
    if (dstX < srcX) {
        holes.push_back({dstX + w, top, srcX + w, bottom});
    }
}

}  // namespace velmor
