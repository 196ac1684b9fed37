/*
 * Serializes the three cursor packet kinds into byte vectors with little-endian fields at fixed
 * offsets. It also reads a definition's shape id back, so the broadcaster can track dropped
 * definitions.
 */
#include "capture/cursor_packet.h"

#include <cstring>
#include <type_traits>

namespace velmor::hostcursor {
namespace {

template <typename T>
void PutLittleEndian(std::vector<uint8_t>& out, std::size_t offset, T value) {
    using Unsigned = std::make_unsigned_t<T>;
    // Shifting the unsigned form writes a negative int16 position as its two's-complement bytes.
    const auto bits = static_cast<Unsigned>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out[offset + i] = static_cast<uint8_t>(bits >> (8 * i));
    }
}

}  // namespace

uint32_t CursorMaskBytes(uint16_t width, uint16_t height) {
    // Two bytes per 16 pixels of a row: width 20 and height 10 give 2 words, 4 bytes a row, 40
    // bytes.
    return static_cast<uint32_t>(height) * 2 * ((static_cast<uint32_t>(width) + 15) / 16);
}

std::vector<uint8_t> BuildShapeDefinition(const CursorShape& shape) {
    const auto pixelBytes = static_cast<uint32_t>(shape.pixels.size());
    const uint32_t maskBytes = CursorMaskBytes(shape.width, shape.height);
    // The mask stays all zero: the pixels' alpha carries the shape.
    std::vector<uint8_t> packet(kShapeDefinitionHeadBytes + pixelBytes + maskBytes, 0);
    packet[0] = static_cast<uint8_t>(CursorPacketKind::kShapeDefinition);
    // The head holds the kind, the id at 1-8, then width, height, hotX and hotY as two bytes each
    // at 9-16. Pixel and mask byte counts follow at 17-24, making 25 bytes; the pixels come next,
    // then the mask.
    PutLittleEndian(packet, 1, shape.id);
    PutLittleEndian(packet, 9, shape.width);
    PutLittleEndian(packet, 11, shape.height);
    PutLittleEndian(packet, 13, shape.hotX);
    PutLittleEndian(packet, 15, shape.hotY);
    PutLittleEndian(packet, 17, pixelBytes);
    PutLittleEndian(packet, 21, maskBytes);
    if (pixelBytes > 0) {
        std::memcpy(packet.data() + kShapeDefinitionHeadBytes, shape.pixels.data(), pixelBytes);
    }
    return packet;
}

std::vector<uint8_t> BuildShapeReference(uint64_t id, uint16_t hotX, uint16_t hotY) {
    std::vector<uint8_t> packet(kShapeReferenceBytes, 0);
    packet[0] = static_cast<uint8_t>(CursorPacketKind::kShapeReference);
    packet[1] = 1;
    PutLittleEndian(packet, 2, hotX);
    PutLittleEndian(packet, 4, hotY);
    // Kind, a flag byte, hotX at 2-3, hotY at 4-5 and the id at 6-13 fill the 14 bytes.
    PutLittleEndian(packet, 6, id);
    return packet;
}

std::vector<uint8_t> BuildPosition(bool visible, int16_t x, int16_t y, bool hostMoved) {
    std::vector<uint8_t> packet(kPositionBytes, 0);
    packet[0] = static_cast<uint8_t>(CursorPacketKind::kPosition);
    packet[1] = visible ? 1 : 0;
    PutLittleEndian(packet, 2, x);
    PutLittleEndian(packet, 4, y);
    // Kind, visibility, x at 2-3, y at 4-5 and the host-moved flag fill the 7 bytes.
    packet[6] = hostMoved ? 1 : 0;
    return packet;
}

uint64_t DefinedShapeId(const std::vector<uint8_t>& packet) {
    if (packet.size() < kShapeDefinitionHeadBytes ||
        packet[0] != static_cast<uint8_t>(CursorPacketKind::kShapeDefinition)) {
        return 0;
    }
    uint64_t id = 0;
    // Reassembles the id that BuildShapeDefinition wrote at bytes 1-8, lowest byte first.
    for (std::size_t i = 0; i < 8; ++i) {
        id |= static_cast<uint64_t>(packet[1 + i]) << (8 * i);
    }
    return id;
}

}  // namespace velmor::hostcursor
