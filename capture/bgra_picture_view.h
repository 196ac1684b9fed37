#pragma once

#include <cstdint>

namespace velmor {

// A captured picture handed to an encoder: 32-bit BGRA pixels (blue, green, red, alpha
// in memory order), rows strideBytes apart. The view does not own the pixels.
struct BgraPictureView {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t strideBytes = 0;
};

}  // namespace velmor
