#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace velmor::media {

// Receives every picture of the local camera on the camera queue: B, G, R, A bytes,
// rows packed (width x 4), `length` = width x height x 4. The pixels are valid only
// during the call.
using CameraFrameSink =
    std::function<void(int width, int height, const uint8_t* pixels, size_t length)>;

}  // namespace velmor::media
