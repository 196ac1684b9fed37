#pragma once

// A screen whose picture says which frame it is: the frame's number in 16 blocks of
// black or white along the top, beside a white and a black block that mark a counter
// picture, above blocky noise that moves with every frame, so that every frame costs
// the encoder and the decoder a whole picture's work. The blocks are large enough to
// survive lossy video and a scaled view.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmor::test {

inline constexpr int kCounterBits = 16;
inline constexpr int kCounterBlock = 16;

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
