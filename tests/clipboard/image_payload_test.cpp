/*
 * Checks the clipboard picture codec. EncodeImagePayload yields a body whose first four bytes
 * announce the uncompressed length (a 40-byte DIB header plus pixels), followed by LZ4 data.
 * DecodeImagePayload expands that body back through DecodeDib. The helpers build patterned
 * pictures, DIB headers with one field changed, and LZ4 bodies that announce any length.
 */
#include "clipboard/image_payload.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <climits>

#include "foundation/wire_bytes.h"
#include "tests/support/log_capture.h"

namespace velmor {
namespace {

using platform::ClipboardImage;

// Byte i holds (i * 7 + 1) mod 256, so neighbouring bytes differ and a shifted byte shows; the
// size is multiplied in size_t so it cannot wrap 32 bits.
ClipboardImage Picture(uint32_t width, uint32_t height) {
    ClipboardImage image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
    for (size_t i = 0; i < image.bgra.size(); ++i) {
        image.bgra[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    return image;
}

struct DibFields {
    uint32_t headerBytes = 40;
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bitsPerPixel = 32;
    uint32_t compression = 0;
    size_t pixelBytes = 4;
};

// Only header fields are written, with one plane. The buffer is always 40 plus pixelBytes zero
// bytes, whatever the header claims, so a header can point past the data.
std::vector<uint8_t> Dib(const DibFields& f) {
    std::vector<uint8_t> dib(40 + f.pixelBytes);
    StoreU32(dib, 0, f.headerBytes);
    StoreU32(dib, 4, static_cast<uint32_t>(f.width));
    StoreU32(dib, 8, static_cast<uint32_t>(f.height));
    StoreU16(dib, 12, 1);
    StoreU16(dib, 14, f.bitsPerPixel);
    StoreU32(dib, 16, f.compression);
    return dib;
}

// announced is stored as given, not taken from dib, so a body can claim more or less than LZ4
// expands to.
std::vector<uint8_t> Packed(std::span<const uint8_t> dib, uint32_t announced) {
    std::vector<uint8_t> body(4 + LZ4_compressBound(static_cast<int>(dib.size())));
    StoreU32(body, 0, announced);
    const int packed = LZ4_compress_default(
        reinterpret_cast<const char*>(dib.data()), reinterpret_cast<char*>(body.data() + 4),
        static_cast<int>(dib.size()), static_cast<int>(body.size() - 4));
    body.resize(4 + packed);
    return body;
}

TEST(ImagePayload, RoundTripKeepsPixelsAndSendsThemOpaque) {
    const ClipboardImage sent = Picture(5, 3);
    auto body = EncodeImagePayload(sent);
    ASSERT_TRUE(body);
    // 5 × 3 pixels × 4 bytes is 60, plus the 40-byte header: 100.
    EXPECT_EQ(LoadU32(*body, 0), 40u + 5 * 3 * 4);
    auto received = DecodeImagePayload(*body);
    ASSERT_TRUE(received);
    ASSERT_EQ(received->width, 5u);
    ASSERT_EQ(received->height, 3u);
    for (size_t i = 0; i < sent.bgra.size(); ++i) {
        // Every fourth byte is alpha and arrives as 0xFF whatever was sent.
        EXPECT_EQ(received->bgra[i], i % 4 == 3 ? 0xFF : sent.bgra[i]) << "byte " << i;
    }
}

TEST(ImagePayload, SenderRefusesPicturesPastThePixelLimitOrNotMatchingTheirSize) {
    // 32 MiB of pixels travels; one row more does not.
    EXPECT_FALSE(EncodeImagePayload(ClipboardImage{4096, 2049, {}}));
    // 4096 × 2048 × 4 is exactly 32 MiB; the 2049 rows refused above make 33,570,816 bytes.
    const auto atTheBound = EncodeImagePayload(Picture(4096, 2048));
    ASSERT_TRUE(atTheBound);
    const auto received = DecodeImagePayload(*atTheBound);
    ASSERT_TRUE(received) << received.error().message;
    EXPECT_EQ(received->height, 2048u);
    EXPECT_FALSE(EncodeImagePayload(ClipboardImage{2, 2, std::vector<uint8_t>(15)}));
    EXPECT_FALSE(EncodeImagePayload(ClipboardImage{0, 2, {}}));
}

TEST(ImagePayload, TwentyFourBitBottomUpRowsArePaddedAndComeOutTheRightWayUp) {
    // Width 3: 9 bytes of pixels padded to 12 per row; the bottom row is stored first.
    DibFields f{.width = 3, .height = 2, .bitsPerPixel = 24, .pixelBytes = 24};
    std::vector<uint8_t> dib = Dib(f);
    for (int x = 0; x < 3; ++x) {
        dib[40 + x * 3] = 10;       // bottom row blue
        dib[40 + 12 + x * 3] = 20;  // top row blue
    }
    auto image = DecodeDib(dib);
    ASSERT_TRUE(image);
    // Output is top row first. Byte 3 is alpha, made 0xFF for 24 bits. Byte 12, three 4-byte
    // pixels in, starts the second row with the bottom row's 10.
    EXPECT_EQ(image->bgra[0], 20);
    EXPECT_EQ(image->bgra[3], 0xFF);
    EXPECT_EQ(image->bgra[3 * 4], 10);
}

TEST(ImagePayload, ThirtyTwoBitAlphaIsKeptUnlessZeroThroughout) {
    DibFields f{.width = 1, .height = -2, .pixelBytes = 8};
    std::vector<uint8_t> dib = Dib(f);
    dib[40] = 1;  // top row first for a negative height
    auto opaque = DecodeDib(dib);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->bgra[0], 1);
    // Every alpha byte is zero, so both pixels come out opaque.
    EXPECT_EQ(opaque->bgra[3], 0xFF);
    EXPECT_EQ(opaque->bgra[7], 0xFF);
    dib[43] = 0x80;
    auto translucent = DecodeDib(dib);
    ASSERT_TRUE(translucent);
    // Once one alpha byte is nonzero, the stored alpha counts, so the second pixel keeps its 0.
    EXPECT_EQ(translucent->bgra[3], 0x80);
    EXPECT_EQ(translucent->bgra[7], 0);
}

TEST(ImagePayload, HostileDibsAreRefusedBeforeAnyAllocation) {
    struct Case {
        const char* what;
        DibFields fields;
    };
    // Width 2 needs 8 pixel bytes where only 4 follow. 0x40000000 pixels of 4 bytes make a row of
    // 2^32 bytes, which is 0 in 32 bits.
    const Case cases[] = {
        {"header size below 40", {.headerBytes = 39}},
        {"header size past the DIB", {.headerBytes = 45}},
        {"zero width", {.width = 0}},
        {"negative width", {.width = -1}},
        {"zero height", {.height = 0}},
        {"height without a magnitude", {.height = INT32_MIN}},
        {"compressed", {.compression = 3}},
        {"16 bits per pixel", {.bitsPerPixel = 16}},
        {"rows past the end", {.width = 2}},
        {"size that wraps 32 bits", {.width = 0x40000000, .height = 4}},
        {"size that wraps 32 bits upside down", {.width = 0x40000000, .height = -0x7FFFFFFF}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(DecodeDib(Dib(c.fields))) << c.what;
    }
    EXPECT_FALSE(DecodeDib(std::vector<uint8_t>(40))) << "header only";
}

TEST(ImagePayload, PayloadsAnnouncingWrongLengthsAreRefused) {
    test::LogCapture log;
    const std::vector<uint8_t> dib = Dib({});
    EXPECT_FALSE(DecodeImagePayload(std::vector<uint8_t>{44, 0, 0, 0}));
    // The DIB packs from 44 bytes: 40 and 45 announce less and more, and 33554433 is one past 32
    // MiB.
    EXPECT_FALSE(DecodeImagePayload(Packed(dib, 40)));
    EXPECT_FALSE(DecodeImagePayload(Packed(dib, 33554433)));
    EXPECT_FALSE(DecodeImagePayload(Packed(dib, static_cast<uint32_t>(dib.size() + 1))));
    EXPECT_TRUE(log.WaitFor("[CLIPBOARD] Remote image failed to decompress"));
    std::vector<uint8_t> garbage{44, 0, 0, 0, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(DecodeImagePayload(garbage));
    // The same DIB announcing its true 44 bytes decodes, so the Packed refusals above came from
    // their announced lengths.
    EXPECT_TRUE(DecodeImagePayload(Packed(dib, static_cast<uint32_t>(dib.size()))));
}

}  // namespace
}  // namespace velmor
