/*
 * Builds cursor packets byte by byte and checks how ParseCursorPacket sorts them. A shape
 * definition (type byte '1') is accepted only when its size, declared colour and mask counts,
 * alpha and length all agree, and its hot spot is clamped into the image. Selections ('0') and
 * positions ('2') are rejected when one byte short, and empty or unknown-type packets give
 * monostate.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <variant>
#include <vector>

#include "viewer/cursor_packet.h"

namespace velmor {
namespace {

// Appends the value little-endian, lowest byte first; widening to 64 bits keeps the shift defined
// for every type up to eight bytes.
template <typename T>
void Put(std::vector<uint8_t>& bytes, T value) {
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
}

// The defaults describe an opaque 2x2 cursor with its hot spot at (1,1).
struct Shape {
    uint16_t width = 2;
    uint16_t height = 2;
    uint16_t hotX = 1;
    uint16_t hotY = 1;
    uint8_t alpha = 255;
    // Overrides of the declared counts; -1 keeps the true sizes.
    int64_t colourCount = -1;
    int64_t maskCount = -1;
    // Number of bytes dropped from the end of the finished packet.
    size_t cut = 0;
};

// The header is 25 bytes: type, 8-byte id, four 16-bit fields and two 32-bit counts. The true
// colour size is width * height * 4, and the mask size is one bit per pixel with each row padded
// to 16 bits. For the default 2x2 shape that gives 16 colour bytes and 2 * 2 * 1 = 4 mask bytes,
// 45 bytes in all.
std::vector<uint8_t> Definition(const Shape& s) {
    const uint32_t colour = s.colourCount >= 0 ? static_cast<uint32_t>(s.colourCount)
                                               : uint32_t{s.width} * s.height * 4;
    const uint32_t mask = s.maskCount >= 0 ? static_cast<uint32_t>(s.maskCount)
                                           : s.height * 2u * ((s.width + 15u) / 16u);
    std::vector<uint8_t> bytes{'1'};
    Put<uint64_t>(bytes, 0x1122334455667788);
    Put<uint16_t>(bytes, s.width);
    Put<uint16_t>(bytes, s.height);
    Put<uint16_t>(bytes, s.hotX);
    Put<uint16_t>(bytes, s.hotY);
    Put<uint32_t>(bytes, colour);
    Put<uint32_t>(bytes, mask);
    const size_t pixels = size_t{s.width} * s.height;
    for (size_t i = 0; i < pixels; ++i) {
        // Each pixel reads 10, 20, 30, alpha; the test checks that the first byte, 10, comes back.
        bytes.insert(bytes.end(), {10, 20, 30, s.alpha});
    }
    // The mask bytes appended always have the true size, whatever maskCount declares, so an
    // override makes the count disagree with the bytes present.
    bytes.resize(bytes.size() + s.height * 2u * ((s.width + 15u) / 16u));
    bytes.resize(bytes.size() - s.cut);
    return bytes;
}

TEST(CursorPacket, ShapeDefinitionsAreCheckedBeforeTheirPixelsAreRead) {
    const struct {
        const char* name;
        Shape shape;
        bool accepted;
    } cases[] = {
        {"plain 2x2", {}, true},
        {"512 wide", {.width = 512, .height = 1, .hotX = 0, .hotY = 0}, true},
        {"513 wide", {.width = 513, .height = 1, .hotX = 0, .hotY = 0}, false},
        {"zero high", {.width = 4, .height = 0}, false},
        {"entirely transparent", {.alpha = 0}, false},
        {"colour count disagrees", {.colourCount = 12}, false},
        {"mask too short", {.maskCount = 2}, false},
        // 25 + 16 + this would wrap in 32 bits to a length the packet seems to hold.
        {"mask count wraps", {.maskCount = 0xFFFFFFFF - 40 + 1}, false},
        {"one byte missing", {.cut = 1}, false},
    };
    for (const auto& c : cases) {
        const auto packet = ParseCursorPacket(Definition(c.shape));
        const auto* shape = std::get_if<CursorShapeDefinition>(&packet);
        EXPECT_EQ(shape != nullptr, c.accepted) << c.name;
        if (shape) {
            // The id written by Definition must come back unchanged.
            EXPECT_EQ(shape->shapeId, 0x1122334455667788u);
            EXPECT_EQ(shape->bgra.size(), size_t{c.shape.width} * c.shape.height * 4);
            EXPECT_EQ(shape->bgra[0], 10);
        }
    }
}

TEST(CursorPacket, HotSpotIsClampedIntoTheImage) {
    const auto packet =
        ParseCursorPacket(Definition({.width = 4, .height = 3, .hotX = 4, .hotY = 900}));
    const auto* shape = std::get_if<CursorShapeDefinition>(&packet);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->hotX, 3);
    EXPECT_EQ(shape->hotY, 2);
}

TEST(CursorPacket, SelectionsAndPositionsNeedTheirLength) {
    // A 14-byte selection: type, five bytes starting with a visible flag of 1, then the 8-byte
    // shape id.
    std::vector<uint8_t> select{'0', 1, 0, 0, 0, 0};
    Put<uint64_t>(select, 42);
    const auto selected = ParseCursorPacket(select);
    ASSERT_TRUE(std::holds_alternative<CursorShapeSelection>(selected));
    EXPECT_EQ(std::get<CursorShapeSelection>(selected).shapeId, 42u);
    EXPECT_TRUE(std::get<CursorShapeSelection>(selected).visible);
    // One byte short of the full length, the packet must be rejected rather than read past its
    // end.
    select.pop_back();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ParseCursorPacket(select)));

    // A 7-byte position whose zero bytes make it parse as invisible.
    std::vector<uint8_t> position{'2', 0, 0, 0, 0, 0, 0};
    const auto moved = ParseCursorPacket(position);
    ASSERT_TRUE(std::holds_alternative<CursorVisibility>(moved));
    EXPECT_FALSE(std::get<CursorVisibility>(moved).visible);
    position.pop_back();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ParseCursorPacket(position)));

    EXPECT_TRUE(std::holds_alternative<std::monostate>(ParseCursorPacket({})));
    // The type '7' with 15 bytes is long enough for any type shown here, yet is still rejected.
    const std::vector<uint8_t> unknown{'7', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ParseCursorPacket(unknown)));
}

}  // namespace
}  // namespace velmor
