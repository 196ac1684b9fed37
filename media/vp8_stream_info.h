#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmor::codec {

struct Vp8PictureSize {
    int width = 0;
    int height = 0;
};

// The picture size a VP8 keyframe declares, read from its first bytes without
// decoding anything; empty for an inter frame or bytes that are no VP8 keyframe. A
// receiver sizes its buffers only after this agrees with what the sender announced.
std::optional<Vp8PictureSize> PeekVp8KeyframeSize(const uint8_t* data, size_t length);

}  // namespace velmor::codec
