#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmor::platform {

// The capture formats asked of a camera, in order of preference.
enum class CameraPixelFormat { kYuyv, kMjpeg };

// Turns one captured buffer of a width x height picture into packed B, G, R, A with
// alpha 0xFF in `bgra` (resized to width x height x 4). YUYV is the cameras' studio
// range BT.601; MJPEG is decoded as the full-range JPEG it is. False, leaving `bgra`
// unspecified, for a buffer too short for the size, a JPEG that does not decode or
// whose own size differs.
bool ConvertCameraPicture(CameraPixelFormat format, const uint8_t* data, size_t length, int width,
                          int height, std::vector<uint8_t>& bgra);

}  // namespace velmor::platform
