#pragma once

#include <cstdint>
#include <vector>

namespace velmor::hostcursor {

// First byte of every cursor packet, an ASCII digit.
enum class CursorPacketKind : uint8_t {
    kShapeReference = 0x30,   // '0', 14 bytes
    kShapeDefinition = 0x31,  // '1', 25 + pixels + mask bytes
    kPosition = 0x32,         // '2', 7 bytes
};

inline constexpr std::size_t kShapeDefinitionHeadBytes = 25;
inline constexpr std::size_t kShapeReferenceBytes = 14;
inline constexpr std::size_t kPositionBytes = 7;

// One pointer image as the packets carry it.
struct CursorShape {
    // XXH3-64 of `pixels`: equal pictures share one id.
    uint64_t id = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t hotX = 0;
    uint16_t hotY = 0;
    // width * height * 4 bytes, top row first, BGRA with premultiplied colours.
    std::vector<uint8_t> pixels;
};

// One bit a pixel, each row padded to 16 bits.
uint32_t CursorMaskBytes(uint16_t width, uint16_t height);

std::vector<uint8_t> BuildShapeDefinition(const CursorShape& shape);
std::vector<uint8_t> BuildShapeReference(uint64_t id, uint16_t hotX, uint16_t hotY);
std::vector<uint8_t> BuildPosition(bool visible, int16_t x, int16_t y, bool hostMoved);

// The shape id a definition packet carries; 0 for any other packet.
uint64_t DefinedShapeId(const std::vector<uint8_t>& packet);

}  // namespace velmor::hostcursor
