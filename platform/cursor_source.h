#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"
#include "platform/display_geometry.h"

namespace velmor::platform {

// The pointer's current image.
struct CursorImage {
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t hotX = 0;
    uint16_t hotY = 0;
    // width * height pixels, top row first, bytes blue, green, red, alpha, with the
    // colours premultiplied by alpha.
    std::vector<uint8_t> pixels;
};

// Where the pointer is, in desktop pixels, and the captured rectangle it is measured on.
struct PointerLocation {
    int32_t x = 0;
    int32_t y = 0;
    DisplayGeometry captured;
};

// The host's mouse pointer. One thread at a time may use a source.
class CursorSource {
  public:
    virtual ~CursorSource() = default;
    virtual common::Result<CursorImage> CurrentImage() = 0;
    // False while the display server reported no other pointer image since the last
    // CurrentImage that succeeded (true before the first), so an unchanged image need
    // not be read again.
    virtual bool ImageMayHaveChanged() = 0;
    virtual common::Result<PointerLocation> Location() = 0;
};

// The pointer of this platform's display server, on a connection of its own.
common::Result<std::unique_ptr<CursorSource>> CreateCursorSource();

}  // namespace velmor::platform
