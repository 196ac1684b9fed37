/*
 * Turns the bytes of a cursor packet into a CursorPacket variant, chosen by its first byte: a full
 * shape, a choice of a shape already known, or a change of visibility. A shape is checked before
 * any pixels are copied: its sides, the exact size of its colour block, a minimum mask size, and
 * that it fits in the packet. Any packet that fails a check, or is of an unknown kind, gives
 * monostate.
 */
#include "viewer/cursor_packet.h"

#include <algorithm>
#include <cstring>

namespace velmor {
namespace {

// The shape header holds a kind byte, an 8-byte id at 1, width at 9, height at 11, hot spot at 13
// and 15, and the colour and mask lengths at 17 and 21: 25 bytes in all.
constexpr size_t kShapeHeaderSize = 25;
constexpr size_t kSelectionSize = 14;
constexpr size_t kVisibilitySize = 7;

// Does no bounds check of its own; every caller checks the packet length before reading.
template <typename T>
T ReadLittleEndian(std::span<const uint8_t> bytes, size_t offset) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<T>(static_cast<T>(bytes[offset + i]) << (8 * i));
    return value;
}

// Every size is worked out in 64 bits: a 32-bit mask count near its limit would wrap a
// 32-bit sum and let the colour bytes be read past the end of the packet.
CursorPacket ParseShape(std::span<const uint8_t> bytes) {
    if (bytes.size() < kShapeHeaderSize)
        return {};
    CursorShapeDefinition shape;
    shape.shapeId = ReadLittleEndian<uint64_t>(bytes, 1);
    shape.width = ReadLittleEndian<uint16_t>(bytes, 9);
    shape.height = ReadLittleEndian<uint16_t>(bytes, 11);
    const uint64_t colourBytes = ReadLittleEndian<uint32_t>(bytes, 17);
    const uint64_t maskBytes = ReadLittleEndian<uint32_t>(bytes, 21);
    if (shape.width == 0 || shape.height == 0 || shape.width > kMaxCursorSide ||
        shape.height > kMaxCursorSide)
        return {};
    const uint64_t width = shape.width;
    const uint64_t height = shape.height;
    // The colour block must be exactly four bytes per pixel: a 32 by 32 shape needs 4096.
    if (colourBytes != width * 4 * height || colourBytes <= 3)
        return {};
    // The mask needs at least two bytes for each sixteen pixels of a row: a width of 17 gives 4
    // bytes per row. The mask is only checked for size and is never copied.
    if (maskBytes < height * 2 * ((width + 15) / 16))
        return {};
    if (kShapeHeaderSize + colourBytes + maskBytes > bytes.size())
        return {};
    const auto colour = bytes.subspan(kShapeHeaderSize, static_cast<size_t>(colourBytes));
    bool anyOpaque = false;
    for (size_t alpha = 3; alpha < colour.size() && !anyOpaque; alpha += 4)
        anyOpaque = colour[alpha] != 0;
    if (!anyOpaque)
        return {};
    // A hot spot outside the image is moved to its last column or row: hotX 40 with width 32
    // becomes 31.
    shape.hotX = std::min<uint16_t>(ReadLittleEndian<uint16_t>(bytes, 13), shape.width - 1);
    shape.hotY = std::min<uint16_t>(ReadLittleEndian<uint16_t>(bytes, 15), shape.height - 1);
    shape.bgra.assign(colour.begin(), colour.end());
    return shape;
}

}  // namespace

CursorPacket ParseCursorPacket(std::span<const uint8_t> bytes) {
    if (bytes.empty())
        return {};
    switch (bytes[0]) {
        case '1':
            return ParseShape(bytes);
        case '0':
            if (bytes.size() < kSelectionSize)
                return {};
            // In a selection, byte 1 is the visibility flag and the id starts at offset 6.
            return CursorShapeSelection{ReadLittleEndian<uint64_t>(bytes, 6), bytes[1] != 0};
        case '2':
            if (bytes.size() < kVisibilitySize)
                return {};
            return CursorVisibility{bytes[1] != 0};
        default:
            return {};
    }
}

}  // namespace velmor
