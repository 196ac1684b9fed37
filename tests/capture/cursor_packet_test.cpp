/*
 * Pins the byte layouts of the three cursor packets. A shape definition is tagged '1'; it carries
 * the id, size, hotspot, byte counts, pixels and a zero mask. A reference is tagged '0' and a
 * position '2'. Every field is checked at a fixed offset, read back in host byte order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "capture/cursor_packet.h"

namespace velmor::hostcursor {
namespace {

template <typename T>
T ReadAt(const std::vector<uint8_t>& packet, std::size_t offset) {
    T value;
    std::memcpy(&value, packet.data() + offset, sizeof value);  // the host is little-endian
    return value;
}

TEST(CursorPacketTest, DefinitionCarriesShapeAndZeroMask) {
    CursorShape shape;
    shape.id = 0x0123456789ABCDEFull;
    shape.width = 32;
    shape.height = 32;
    shape.hotX = 3;
    shape.hotY = 30;
    shape.pixels.assign(32 * 32 * 4, 0x7F);

    const auto packet = BuildShapeDefinition(shape);
    ASSERT_EQ(packet.size(), 4249u);  // 25 + 4096 pixel bytes + 128 mask bytes
    EXPECT_EQ(packet[0], '1');
    EXPECT_EQ(ReadAt<uint64_t>(packet, 1), shape.id);
    // Width, height, hotX and hotY follow the id as four uint16 fields at offsets 9, 11, 13 and
    // 15. The pixel and mask byte counts come next as uint32 at 17 and 21.
    EXPECT_EQ(ReadAt<uint16_t>(packet, 9), 32);
    EXPECT_EQ(ReadAt<uint16_t>(packet, 11), 32);
    EXPECT_EQ(ReadAt<uint16_t>(packet, 13), 3);
    EXPECT_EQ(ReadAt<uint16_t>(packet, 15), 30);
    EXPECT_EQ(ReadAt<uint32_t>(packet, 17), 4096u);
    EXPECT_EQ(ReadAt<uint32_t>(packet, 21), 128u);
    EXPECT_EQ(std::memcmp(packet.data() + 25, shape.pixels.data(), 4096), 0);
    // Every mask byte after the pixels is zero.
    for (std::size_t i = 25 + 4096; i < packet.size(); ++i) {
        ASSERT_EQ(packet[i], 0) << "mask byte " << i;
    }
    // DefinedShapeId reads the id back from a definition, and returns 0 for a reference (checked
    // below).
    EXPECT_EQ(DefinedShapeId(packet), shape.id);
}

TEST(CursorPacketTest, MaskPadsEachRowToSixteenBits) {
    const struct {
        uint16_t width, height;
        uint32_t bytes;
    } cases[] = {{1, 1, 2}, {16, 2, 4}, {17, 3, 12}, {32, 32, 128}, {33, 10, 60}};
    for (const auto& c : cases) {
        EXPECT_EQ(CursorMaskBytes(c.width, c.height), c.bytes) << c.width << "x" << c.height;
    }
}

TEST(CursorPacketTest, ReferenceAndPositionLayouts) {
    const auto reference = BuildShapeReference(0xAABBCCDDEEFF0011ull, 7, 9);
    ASSERT_EQ(reference.size(), 14u);
    EXPECT_EQ(reference[0], '0');
    EXPECT_EQ(reference[1], 1);
    EXPECT_EQ(ReadAt<uint16_t>(reference, 2), 7);
    EXPECT_EQ(ReadAt<uint16_t>(reference, 4), 9);
    EXPECT_EQ(ReadAt<uint64_t>(reference, 6), 0xAABBCCDDEEFF0011ull);
    EXPECT_EQ(DefinedShapeId(reference), 0u);

    // A position packet is the tag, a byte for the first flag, x and y as int16 at offsets 2 and
    // 4, then a byte for the last flag, 7 bytes in all.
    const auto position = BuildPosition(false, -40, 1079, true);
    ASSERT_EQ(position.size(), 7u);
    EXPECT_EQ(position[0], '2');
    EXPECT_EQ(position[1], 0);
    EXPECT_EQ(ReadAt<int16_t>(position, 2), -40);
    EXPECT_EQ(ReadAt<int16_t>(position, 4), 1079);
    EXPECT_EQ(position[6], 1);
}

}  // namespace
}  // namespace velmor::hostcursor
