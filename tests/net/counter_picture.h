#pragma once

// A screen whose picture says which frame it is: the frame's number in 16 blocks of
// black or white along the top, beside a white and a black block that mark a counter
// picture, above blocky noise that moves with every frame, so that every frame costs
// the encoder and the decoder a whole picture's work. The number is also written in the
// middle of each of a grid of regions, in larger blocks, so that a view can be read for
// how old each part of it is. The blocks are large enough to survive lossy video and a
// scaled view.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmor::test {

inline constexpr int kCounterBits = 16;
inline constexpr int kCounterBlock = 16;
// The regions' counters: the number's low byte on one row of blocks and its high byte on
// the row below, each row ending in a marker block, white on the first and black on the
// second.
inline constexpr int kRegionColumns = 4;
inline constexpr int kRegionRows = 3;
inline constexpr int kRegionCount = kRegionColumns * kRegionRows;
inline constexpr int kRegionBlock = 40;
inline constexpr int kRegionCounterColumns = 9;

namespace counter_detail {

struct Spot {
    int x = 0;
    int y = 0;
};

// The first row of the counters of the regions in region row `regionRow` of a screen
// `height` tall; they are 2 * kRegionBlock rows high.
inline int RegionCounterTop(int regionRow, int height) {
    const int regionHeight = height / kRegionRows;
    return regionRow * regionHeight + (regionHeight - 2 * kRegionBlock) / 2;
}

// The middle of block `column` of row `row` (0 or 1) of region `region`'s counter on a
// `width` x `height` screen.
inline Spot RegionBlockCentre(int region, int row, int column, int width, int height) {
    const int regionWidth = width / kRegionColumns;
    const int left = (region % kRegionColumns) * regionWidth +
                     (regionWidth - kRegionCounterColumns * kRegionBlock) / 2;
    const int top = RegionCounterTop(region / kRegionColumns, height);
    return {left + column * kRegionBlock + kRegionBlock / 2,
            top + row * kRegionBlock + kRegionBlock / 2};
}

// Whether block `column` of row `row` of a counter showing `number` is white.
inline bool RegionBlockWhite(uint32_t number, int row, int column) {
    if (column == kRegionCounterColumns - 1)
        return row == 0;
    return ((number >> (row * 8 + column)) & 1) != 0;
}

}  // namespace counter_detail

// Whether a `width` x `height` screen is large enough for the regions' counters.
inline bool FitsRegionCounters(int width, int height) {
    return width / kRegionColumns >= kRegionCounterColumns * kRegionBlock &&
           height / kRegionRows >= 2 * kRegionBlock;
}

// A row of noise blocks twice the screen's width, the frames' source.
inline std::vector<uint32_t> NoiseRow(int width, uint32_t seed) {
    std::vector<uint32_t> row(size_t(width) * 2);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t x = 0; x < row.size(); x += 8) {
        state = state * 1664525u + 1013904223u;
        for (size_t i = x; i < x + 8 && i < row.size(); ++i)
            row[i] = 0xFF000000u | (state >> 8);
    }
    return row;
}

// Frame `number` of a `width` x `height` screen, BGRA.
inline void PaintCounterPicture(uint32_t* pixels, int width, int height, uint32_t number,
                                const std::vector<std::vector<uint32_t>>& noiseRows) {
    const int shift = int((number * 8) % uint32_t(width));
    for (int y = 0; y < height; ++y) {
        const auto& noise = noiseRows[size_t(y / 8) % noiseRows.size()];
        std::copy_n(noise.data() + shift, width, pixels + size_t(y) * width);
    }
    for (int block = 0; block < kCounterBits + 2; ++block) {
        const bool white =
            block == kCounterBits || (block < kCounterBits && ((number >> block) & 1) != 0);
        for (int y = 0; y < kCounterBlock && y < height; ++y) {
            for (int x = block * kCounterBlock; x < (block + 1) * kCounterBlock && x < width; ++x)
                pixels[size_t(y) * width + x] = white ? 0xFFFFFFFFu : 0xFF000000u;
        }
    }
    if (!FitsRegionCounters(width, height))
        return;
    for (int region = 0; region < kRegionCount; ++region) {
        for (int row = 0; row < 2; ++row) {
            for (int column = 0; column < kRegionCounterColumns; ++column) {
                const auto centre =
                    counter_detail::RegionBlockCentre(region, row, column, width, height);
                const uint32_t colour = counter_detail::RegionBlockWhite(number, row, column)
                                            ? 0xFFFFFFFFu
                                            : 0xFF000000u;
                for (int y = centre.y - kRegionBlock / 2; y < centre.y + kRegionBlock / 2; ++y)
                    std::fill_n(pixels + size_t(y) * width + (centre.x - kRegionBlock / 2),
                                kRegionBlock, colour);
            }
        }
    }
}

// The number each region of a counter screen `screenWidth` x `screenHeight` shows in a
// view of it scaled to `width` x `height`, BGRA rows `stride` bytes apart; nothing for a
// region whose counter cannot be read there.
inline std::vector<std::optional<uint32_t>> ReadRegionCounters(const uint8_t* bgra, uint32_t width,
                                                               uint32_t height, size_t stride,
                                                               int screenWidth, int screenHeight) {
    std::vector<std::optional<uint32_t>> numbers(kRegionCount);
    if (!FitsRegionCounters(screenWidth, screenHeight))
        return numbers;
    for (int region = 0; region < kRegionCount; ++region) {
        auto white = [&](int row, int column) {
            const auto centre =
                counter_detail::RegionBlockCentre(region, row, column, screenWidth, screenHeight);
            const uint64_t x = uint64_t(centre.x) * width / screenWidth;
            const uint64_t y = uint64_t(centre.y) * height / screenHeight;
            const uint8_t* pixel = bgra + y * stride + x * 4;
            // Lossy video leaves a block grey at its edges, never at its middle.
            const int level = (pixel[0] + pixel[1] + pixel[2]) / 3;
            return level >= 160 ? 1 : level <= 96 ? 0 : -1;
        };
        const int last = kRegionCounterColumns - 1;
        if (white(0, last) != 1 || white(1, last) != 0)
            continue;
        uint32_t number = 0;
        bool readable = true;
        for (int row = 0; row < 2 && readable; ++row) {
            for (int column = 0; column < last; ++column) {
                const int bit = white(row, column);
                readable = readable && bit >= 0;
                number |= uint32_t(bit == 1) << (row * 8 + column);
            }
        }
        if (readable)
            numbers[region] = number;
    }
    return numbers;
}

// The oldest of the frames, up to `current`, in which each block of a region's counter
// that reads `shown` last showed what it shows; nothing when a block shows a value that
// no frame up to `current` gave it. A view may show a region's blocks from different
// frames (its tiles came by different paths), and its number is then no frame's: the high
// bits from before a carry beside the low ones from after read as a frame 256 frames old
// although each block is a few frames old. No block is older than the frame it came from,
// so neither is this one; a region whose blocks all show one old frame gives a later frame,
// the one before the first block that changed after it last changed.
inline std::optional<uint32_t> OldestFrameOfBlocks(uint32_t shown, uint32_t current) {
    uint32_t oldest = current;
    for (int bit = 0; bit < kCounterBits; ++bit) {
        const uint32_t mask = 1u << bit;
        uint32_t last = current;
        while (last > 0 && (last & mask) != (shown & mask))
            --last;
        if ((last & mask) != (shown & mask))
            return std::nullopt;
        oldest = std::min(oldest, last);
    }
    return oldest;
}

// The number a picture of a counter screen `screenWidth` pixels wide shows, scaled to
// `width` x `height`, `screenHeight` high; nothing when it shows no counter picture.
inline std::optional<uint32_t> ReadCounterPicture(const uint8_t* bgra, uint32_t width,
                                                  uint32_t height, int screenWidth,
                                                  int screenHeight) {
    auto bright = [&](int block) {
        const uint64_t x =
            uint64_t(block * kCounterBlock + kCounterBlock / 2) * width / screenWidth;
        const uint64_t y = uint64_t(kCounterBlock / 2) * height / screenHeight;
        if (x >= width || y >= height)
            return -1;
        return bgra[(y * width + x) * 4 + 1] >= 128 ? 1 : 0;
    };
    if (bright(kCounterBits) != 1 || bright(kCounterBits + 1) != 0)
        return std::nullopt;
    uint32_t number = 0;
    for (int block = 0; block < kCounterBits; ++block)
        number |= uint32_t(bright(block) == 1) << block;
    return number;
}

}  // namespace velmor::test
