#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace velmor {

// '1': a new cursor shape. Pixels are B, G, R, A with alpha not premultiplied, rows top
// to bottom; the hot spot is always inside the image.
struct CursorShapeDefinition {
    uint64_t shapeId = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t hotX = 0;
    uint16_t hotY = 0;
    std::vector<uint8_t> bgra;
};

// '0': show a shape the viewer already knows.
struct CursorShapeSelection {
    uint64_t shapeId = 0;
    bool visible = false;
};

// '2': the host's pointer moved; only its visibility matters here.
struct CursorVisibility {
    bool visible = false;
};

inline constexpr uint16_t kMaxCursorSide = 512;

// Nothing (monostate) for a packet that is malformed, of an unknown kind, or a shape
// whose pixels are all transparent: the caller keeps the cursor it has.
using CursorPacket =
    std::variant<std::monostate, CursorShapeDefinition, CursorShapeSelection, CursorVisibility>;

CursorPacket ParseCursorPacket(std::span<const uint8_t> bytes);

}  // namespace velmor
