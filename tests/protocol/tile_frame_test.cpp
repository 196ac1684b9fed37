/*
 * Checks the tile frame wire format from both ends. It covers FrameHeader serialisation at fixed
 * little-endian offsets, the limits CheckFrameLimits enforces, tile record headers and mode
 * classes, and whole messages built by the writer helpers and read back by ReadTileFrame with a
 * FramePayloadExpander. A read frame yields its header and an expanded payload: a full-resolution
 * RGBA picture, a half-size YUV picture, nothing for pixelless keyframes, or a run of tile records
 * that TileRecordWalker visits in order. On the writing side FinishTileFrame recounts the records
 * and fills the size fields, and the reader refuses messages whose magic, sizes or payload
 * disagree.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "codec/pixel_converters.h"
#include "protocol/tile_frame_reader.h"
#include "protocol/tile_frame_writer.h"
#include "tests/support/tile_frame_fixtures.h"

namespace velmor {
namespace {

using test::MessageOf;
using test::RandomBytes;
using test::WrittenMessage;

// frameSequence 7 is what refusals print as #00007, and generation 42 is non-zero, so it survives
// serialisation unchanged.
FrameHeader HeaderOf(uint32_t width, uint32_t height) {
    FrameHeader header;
    header.width = width;
    header.height = height;
    header.frameSequence = 7;
    header.generation = 42;
    return header;
}

// Each field is checked at a fixed offset with its low byte first, using values whose bytes differ
// so that a shifted field would show.
TEST(TileFrameHeaderTest, WireLayoutIsLittleEndianAtFixedOffsets) {
    FrameHeader header = HeaderOf(1920, 1080);
    header.recordCount = 3;
    header.rawSize = 0x01020304;
    header.wireSize = 0x0A0B0C0D;
    header.prepareMicros = 11;
    header.encodeMicros = 12;
    header.frameSequence = 0x1122334455667788;
    header.keyframe = 1;
    header.kind = FrameKind::LowBandwidthKeyframe;
    header.compression = ZstdStream | ZstdReset;
    const auto bytes = SerializeFrameHeader(header);

    const uint8_t magic[] = {0x52, 0x4D, 0x4C, 0x56};
    EXPECT_EQ(std::memcmp(bytes.data(), magic, 4), 0);
    EXPECT_EQ(bytes[4], 0x80);  // 1920 = 0x780
    EXPECT_EQ(bytes[5], 0x07);
    // rawSize 0x01020304 occupies bytes 16 to 19, with the low byte 0x04 first.
    EXPECT_EQ(bytes[16], 0x04);
    EXPECT_EQ(bytes[19], 0x01);
    // The 64-bit frameSequence fills bytes 32 to 39, so 0x88 comes first and 0x11 last.
    EXPECT_EQ(bytes[32], 0x88);
    EXPECT_EQ(bytes[39], 0x11);
    EXPECT_EQ(bytes[40], 1);
    EXPECT_EQ(bytes[41], 1);     // the host's capture engine
    EXPECT_EQ(bytes[42], 0x58);  // 600
    EXPECT_EQ(bytes[43], 0x02);
    EXPECT_EQ(bytes[44], 1);
    EXPECT_EQ(bytes[45], 3);
    EXPECT_EQ(bytes[48], 42);

    const auto parsed = ParseFrameHeader(bytes);
    ASSERT_TRUE(parsed);
    // Reserialising the parsed header must reproduce the bytes exactly, so parsing neither drops
    // nor alters any field.
    EXPECT_EQ(SerializeFrameHeader(*parsed), bytes);
    EXPECT_EQ(parsed->frameSequence, header.frameSequence);
    EXPECT_EQ(parsed->kind, FrameKind::LowBandwidthKeyframe);
}

// Zero is not kept: serialisation writes generation 1 in its place, so a parsed header never shows
// generation 0.
TEST(TileFrameHeaderTest, GenerationZeroIsWrittenAsOne) {
    FrameHeader header = HeaderOf(64, 64);
    header.generation = 0;
    const auto parsed = ParseFrameHeader(SerializeFrameHeader(header));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->generation, 1u);
}

TEST(TileFrameHeaderTest, RecordHeadRoundTrips) {
    // Fields are laid out as x, y, w, h, then mode and param, then length. x 0x1234 gives 0x34 at
    // byte 0, byte 8 holds the mode, byte 9 holds param 3, and the length fills bytes 10 to 13, so
    // its top byte 0xA0 lands at byte 13.
    const TileRecordHeader head{0x1234, 0x0506, 32, 17, TileMode::Dpcm, 3, 0xA0B0C0D0};
    const auto bytes = SerializeTileRecordHeader(head);
    EXPECT_EQ(bytes[0], 0x34);
    EXPECT_EQ(bytes[8], 7);
    EXPECT_EQ(bytes[9], 3);
    EXPECT_EQ(bytes[13], 0xA0);
    const TileRecordHeader back = ParseTileRecordHeader(bytes);
    EXPECT_EQ(back.x, head.x);
    EXPECT_EQ(back.y, head.y);
    EXPECT_EQ(back.w, head.w);
    EXPECT_EQ(back.h, head.h);
    EXPECT_EQ(back.mode, head.mode);
    EXPECT_EQ(back.param, head.param);
    EXPECT_EQ(back.length, head.length);
}

// Modes fall into three classes: exact pixel modes, video modes, and context modes, each of which
// also reports having no rectangle.
TEST(TileFrameHeaderTest, ModeClasses) {
    EXPECT_EQ(ClassOfTileMode(TileMode::Raw), TileModeClass::Exact);
    EXPECT_EQ(ClassOfTileMode(TileMode::CopyRect), TileModeClass::Exact);
    EXPECT_EQ(ClassOfTileMode(TileMode::Rgb565), TileModeClass::Exact);
    EXPECT_EQ(ClassOfTileMode(static_cast<TileMode>(13)), TileModeClass::Exact);  // painted raw
    EXPECT_EQ(ClassOfTileMode(TileMode::VideoHandoff), TileModeClass::Video);
    EXPECT_EQ(ClassOfTileMode(TileMode::Yuv16), TileModeClass::Video);
    EXPECT_EQ(ClassOfTileMode(TileMode::YuvResidual), TileModeClass::Video);
    for (TileMode mode : {TileMode::CursorPosition, TileMode::GenerationContext,
                          TileMode::BarrierContext, TileMode::OwnershipWatermark}) {
        EXPECT_EQ(ClassOfTileMode(mode), TileModeClass::Context);
        EXPECT_TRUE(IsRectanglelessTileMode(mode));
    }
}

// accepted says whether CheckFrameLimits should pass the header; text must appear in the refusal
// when it does not.
struct FrameLimitCase {
    uint32_t width;
    uint32_t height;
    uint32_t rawSize;
    uint32_t wireSize;
    bool accepted;
    const char* text;  // part of the refusal
};

TEST(TileFrameHeaderTest, LimitsOnDimensionsAndSizes) {
    const uint32_t mib64 = 64u * 1024 * 1024;
    // Each side is capped at 16384, and the area limit lets 16777216 pixels through but not
    // 16785409. So 4096x4096 and 16384x1024 pass, while 4097x4097 and 8192x4096 fail. Zero on
    // either side is refused, and sizes pass at exactly 64 MiB but not one byte over.
    const FrameLimitCase cases[] = {
        {4096, 4096, 0, 0, true, ""},
        {16384, 1024, 0, 0, true, ""},
        {1, 1, mib64, mib64, true, ""},
        {16385, 1, 0, 0, false, "insane dimensions 16385x1"},
        {0, 100, 0, 0, false, "insane dimensions 0x100"},
        {100, 0, 0, 0, false, "insane dimensions 100x0"},
        {8192, 4096, 0, 0, false, "insane dimensions"},
        {4097, 4097, 0, 0, false, "insane dimensions"},
        {0xFFFFFFFF, 0xFFFFFFFF, 0, 0, false, "insane dimensions"},
        {64, 64, 0, mib64 + 1, false, "insane sizes comp=67108865 uncomp=0"},
        {64, 64, mib64 + 1, 0, false, "insane sizes comp=0 uncomp=67108865"},
    };
    for (const auto& c : cases) {
        FrameHeader header = HeaderOf(c.width, c.height);
        header.rawSize = c.rawSize;
        header.wireSize = c.wireSize;
        const auto checked = CheckFrameLimits(header);
        EXPECT_EQ(bool(checked), c.accepted) << c.width << "x" << c.height;
        if (!checked) {
            // Every refusal also names the frame as #00007, the frameSequence from HeaderOf padded
            // to five digits.
            EXPECT_NE(checked.error().message.find(c.text), std::string::npos)
                << checked.error().message;
            EXPECT_NE(checked.error().message.find("rejected frame #00007"), std::string::npos);
        }
    }
}

TEST(TileFrameRoundTripTest, FullResolutionKeyframeCompressedAndStored) {
    const uint32_t width = 100, height = 37;
    const std::vector<uint8_t> flat(width * height * 4, 0x5A);
    const std::vector<uint8_t> noisy = RandomBytes(width * height * 4, 1);
    // The flat picture must compress to fewer bytes, while random bytes must be stored as they
    // are, with wireSize equal to rawSize.
    for (const auto* picture : {&flat, &noisy}) {
        FrameHeader header = HeaderOf(width, height);
        header.keyframe = 1;
        // WrittenMessage fills in header's rawSize and wireSize, which the checks below read.
        const auto message = WrittenMessage(header, *picture);
        if (picture == &flat) {
            EXPECT_LT(header.wireSize, header.rawSize);
        } else {
            EXPECT_EQ(header.wireSize, header.rawSize);  // never an LZ4 block that is not shorter
        }
        FramePayloadExpander expander;
        const auto frame = ReadTileFrame(message, expander);
        ASSERT_TRUE(frame) << frame.error().message;
        // A keyframe of the default kind is a whole image, and its payload must come back byte for
        // byte.
        EXPECT_TRUE(frame->header.IsWholeImageKeyframe());
        ASSERT_EQ(frame->payload.size(), picture->size());
        EXPECT_TRUE(std::equal(frame->payload.begin(), frame->payload.end(), picture->begin()));
    }
}

TEST(TileFrameRoundTripTest, PixellessKeyframesCarryNoPayload) {
    // These kinds carry no pixels, so the message is the 56-byte header alone and the read payload
    // is empty.
    for (FrameKind kind : {FrameKind::VideoPlaneKeyframe, FrameKind::FullFrameHevcKeyframe}) {
        FrameHeader header = HeaderOf(1920, 1080);
        header.keyframe = 1;
        header.kind = kind;
        const auto message = WrittenMessage(header, {});
        EXPECT_EQ(message.size(), kFrameHeaderSize);
        FramePayloadExpander expander;
        const auto frame = ReadTileFrame(message, expander);
        ASSERT_TRUE(frame) << frame.error().message;
        EXPECT_TRUE(frame->header.IsPixellessKeyframe());
        EXPECT_TRUE(frame->payload.empty());
    }
}

// An unrecognised kind value falls back to a whole-image keyframe of width*height*4 bytes, here
// 64*64*4 = 16384.
TEST(TileFrameRoundTripTest, UnknownKindReadsAsTileFrame) {
    FrameHeader header = HeaderOf(64, 64);
    header.keyframe = 1;
    header.kind = static_cast<FrameKind>(9);
    EXPECT_FALSE(header.IsPixellessKeyframe());
    EXPECT_FALSE(header.IsLowBandwidthKeyframe());
    EXPECT_TRUE(header.IsWholeImageKeyframe());
    EXPECT_EQ(WholeImageKeyframeBytes(header), 64u * 64 * 4);
}

// Both ends turn the same bytes into the same picture: the host for its reference copy,
// the viewer for its screen.
std::vector<uint8_t> ExpandLowBandwidth(std::span<const uint8_t> yuv, uint32_t width,
                                        uint32_t height) {
    // Half sizes use integer division, so an odd side loses a pixel at half size, for example 1003
    // gives 501. Upsample2xRgba then writes the full-size output from those 501 columns.
    const int halfWidth = int(width / 2), halfHeight = int(height / 2);
    std::vector<uint8_t> half(size_t(halfWidth) * halfHeight * 4);
    Yuv420ToRgb(yuv.data(), halfWidth, halfHeight, half.data(), halfWidth * 4);
    std::vector<uint8_t> full(size_t(width) * height * 4);
    Upsample2xRgba(half.data(), halfWidth, halfHeight, full.data(), int(width), int(height));
    return full;
}

TEST(TileFrameRoundTripTest, LowBandwidthKeyframeEndToEndForOddHalfSizes) {
    struct Screen {
        uint32_t width, height;
    };
    // 1680x1050 halves to 840x525, whose converters reach past 840*525*3/2 bytes.
    for (const Screen screen :
         {Screen{1680, 1050}, Screen{1003, 703}, Screen{6, 3}, Screen{1918, 1080}}) {
        // Each screen gets a different random half-size picture, seeded by its width, which is
        // converted into a YUV buffer of the size LowBandwidthKeyframeBytes gives.
        const int halfWidth = int(screen.width / 2), halfHeight = int(screen.height / 2);
        const std::vector<uint8_t> halfPicture =
            RandomBytes(size_t(halfWidth) * halfHeight * 4, screen.width);
        std::vector<uint8_t> yuv(LowBandwidthKeyframeBytes(screen.width, screen.height));
        RgbToYuv420(halfPicture.data(), halfWidth, halfHeight, halfWidth * 4, yuv.data());
        // The host's reference is expanded from the same YUV bytes it sends. Any change the writer
        // or reader made to those bytes would show up as a different viewer picture.
        const auto hostReference = ExpandLowBandwidth(yuv, screen.width, screen.height);

        FrameHeader header = HeaderOf(screen.width, screen.height);
        header.keyframe = 1;
        header.kind = FrameKind::LowBandwidthKeyframe;
        const auto message = WrittenMessage(header, yuv);
        FramePayloadExpander expander;
        const auto frame = ReadTileFrame(message, expander);
        ASSERT_TRUE(frame) << frame.error().message;
        ASSERT_TRUE(frame->header.IsLowBandwidthKeyframe());
        const auto viewerPicture = ExpandLowBandwidth(frame->payload, screen.width, screen.height);
        EXPECT_EQ(viewerPicture, hostReference) << screen.width << "x" << screen.height;
    }
    // For 1680x1050 the buffer is 661710 bytes, 210 more than 840*525*3/2 = 661500.
    EXPECT_EQ(LowBandwidthKeyframeBytes(1680, 1050), 661710u);
}

// One record of each mode, plus an edge tile and the unknown mode 14, is written and walked back.
// Order, index, position, param, length and data must all match.
TEST(TileFrameRoundTripTest, TileRecordsOfEveryModeComeBackInOrder) {
    FrameHeader header = HeaderOf(100, 70);
    std::vector<uint8_t> payload;
    struct Written {
        TileRecordHeader head;
        std::vector<uint8_t> data;
    };
    std::vector<Written> written;
    // Each head passed to AppendTileRecord has length 0; the expected head instead takes the real
    // data length, which the walker must report.
    auto add = [&](TileRecordHeader head, std::vector<uint8_t> data) {
        AppendTileRecord(payload, head, data);
        head.length = uint32_t(data.size());
        written.push_back({head, std::move(data)});
    };
    add({0, 0, 32, 32, TileMode::Raw, 0, 0}, RandomBytes(32 * 32 * 4, 2));
    // The 4x6 tile at 96,64 reaches exactly the right and bottom edges of the 100x70 picture, so
    // insidePicture must still hold.
    add({96, 64, 4, 6, TileMode::Raw, 0, 0}, RandomBytes(4 * 6 * 4, 3));  // edge tile
    add({32, 0, 32, 32, TileMode::VideoHandoff, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0});
    add({64, 0, 32, 32, TileMode::Solid, 0, 0}, {1, 2, 3, 255});
    add({0, 32, 32, 32, TileMode::TwoColour, 0, 0}, RandomBytes(136, 4));
    add({32, 32, 32, 32, TileMode::FourColour, 0, 0}, RandomBytes(272, 5));
    add({64, 32, 32, 32, TileMode::Yuv16, 0, 0}, RandomBytes(384, 6));
    add({0, 0, 32, 32, TileMode::CopyRect, 0, 0}, RandomBytes(12, 7));
    add({0, 0, 32, 32, TileMode::Dpcm, 5, 0}, RandomBytes(40, 8));
    add({0, 0, 0, 0, TileMode::CursorPosition, 0, 0}, RandomBytes(7, 9));
    add({0, 0, 32, 32, TileMode::SixteenColour, 0, 0}, RandomBytes(576, 10));
    add({0, 0, 32, 32, TileMode::Palette256, 0, 0}, RandomBytes(1 + 4 + 1024, 11));
    add({0, 0, 32, 32, TileMode::YuvResidual, 0, 0}, RandomBytes(100, 12));
    add({0, 0, 32, 32, TileMode::Rgb565, 0, 0}, RandomBytes(100, 13));
    // The value 5, stored little-endian in 8 bytes, is what currentGeneration must report after
    // the walk.
    add({0, 0, 0, 0, TileMode::GenerationContext, 0, 0}, {5, 0, 0, 0, 0, 0, 0, 0});
    add({0, 0, 0, 0, TileMode::BarrierContext, 0, 0}, RandomBytes(3, 14));
    add({0, 0, 0, 0, TileMode::OwnershipWatermark, 0, 0}, {9, 0, 0, 0, 0, 0, 0, 0});
    add({0, 0, 32, 32, static_cast<TileMode>(14), 0, 0}, RandomBytes(64, 15));
    header.recordCount = uint32_t(written.size());

    const auto message = WrittenMessage(header, payload);
    FramePayloadExpander expander;
    const auto frame = ReadTileFrame(message, expander);
    ASSERT_TRUE(frame) << frame.error().message;
    TileRecordWalker walker(frame->header, frame->payload);
    size_t i = 0;
    // Next returns empty after the last record, and truncated must stay false for a payload that
    // was written whole.
    while (const auto record = walker.Next()) {
        ASSERT_LT(i, written.size());
        const Written& expected = written[i];
        EXPECT_EQ(record->index, i);
        EXPECT_EQ(record->head.mode, expected.head.mode);
        EXPECT_EQ(record->head.x, expected.head.x);
        EXPECT_EQ(record->head.param, expected.head.param);
        EXPECT_EQ(record->head.length, expected.head.length);
        EXPECT_TRUE(record->insidePicture);
        EXPECT_TRUE(std::equal(record->data.begin(), record->data.end(), expected.data.begin(),
                               expected.data.end()));
        ++i;
    }
    EXPECT_EQ(i, written.size());
    EXPECT_FALSE(walker.truncated());
    EXPECT_EQ(walker.currentGeneration(), 5u);
}

// A tile frame with no records reads back with an empty payload, and the walker yields nothing
// without reporting truncation.
TEST(TileFrameRoundTripTest, EmptyTileFramePaintsNothing) {
    FrameHeader header = HeaderOf(64, 64);
    const auto message = WrittenMessage(header, {});
    FramePayloadExpander expander;
    const auto frame = ReadTileFrame(message, expander);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->payload.empty());
    TileRecordWalker walker(frame->header, frame->payload);
    EXPECT_FALSE(walker.Next());
    EXPECT_FALSE(walker.truncated());
}

// FinishTileFrame replaces the claimed recordCount of 5 with the 2 records it counts in the
// payload. For this small payload it also sets no compression and a rawSize equal to the payload
// size.
TEST(TileFrameWriterTest, RecordCountFollowsThePayload) {
    std::vector<uint8_t> payload;
    AppendValueRecord(payload, {0, 0, 0, 0, TileMode::GenerationContext, 0, 0}, 3);
    AppendTileRecord(payload, {0, 0, 1, 1, TileMode::Solid, 0, 0}, std::vector<uint8_t>(4, 9));
    FrameHeader header = HeaderOf(64, 64);
    header.recordCount = 5;
    std::vector<uint8_t> wire;
    ASSERT_TRUE(FinishTileFrame(header, payload, wire));
    EXPECT_EQ(header.recordCount, 2u);
    EXPECT_EQ(header.compression, 0);
    EXPECT_EQ(header.rawSize, payload.size());
}

TEST(TileFrameWriterTest, RefusesPayloadThatDoesNotWalkToItsEnd) {
    std::vector<uint8_t> payload;
    AppendTileRecord(payload, {0, 0, 1, 1, TileMode::Solid, 0, 0}, std::vector<uint8_t>(4, 9));
    std::vector<uint8_t> overrun = payload;
    overrun[10] = 5;  // length 5 with 4 bytes left
    std::vector<uint8_t> trailing = payload;
    // Three stray bytes after the last record leave the walk short of the payload's end.
    trailing.resize(trailing.size() + 3);
    for (const auto* bad : {&overrun, &trailing}) {
        FrameHeader header = HeaderOf(64, 64);
        header.recordCount = 1;
        std::vector<uint8_t> wire;
        const auto finished = FinishTileFrame(header, *bad, wire);
        ASSERT_FALSE(finished);
        // Both damaged payloads are refused as not sent, while the unaltered payload still counts
        // as one record.
        EXPECT_NE(finished.error().message.find("not sent"), std::string::npos);
    }
    EXPECT_EQ(*CountTileRecords(payload), 1u);
}

struct MalformedCase {
    const char* name;
    std::vector<uint8_t> message;
    const char* text;  // part of the refusal
};

// Overwrites four bytes at offset with value, low byte first, matching the header's byte order.
std::vector<uint8_t> WithUint32(std::vector<uint8_t> message, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        message[offset + i] = uint8_t(value >> (8 * i));
    }
    return message;
}

// The header with the given bytes as a stored payload.
std::vector<uint8_t> StoredMessage(FrameHeader header, std::span<const uint8_t> bytes) {
    // Equal rawSize and wireSize mark the payload as stored, so it is taken without decompression.
    header.rawSize = header.wireSize = uint32_t(bytes.size());
    return MessageOf(header, bytes);
}

TEST(TileFrameReaderTest, RefusesMalformedMessages) {
    FrameHeader keyHeader = HeaderOf(16, 16);
    keyHeader.keyframe = 1;
    // A one-colour 16x16 keyframe compresses, leaving an LZ4 block after the header for the cases
    // below to damage; its raw size is 1024.
    const auto keyframe = WrittenMessage(keyHeader, std::vector<uint8_t>(16 * 16 * 4, 1));
    ASSERT_LT(keyHeader.wireSize, keyHeader.rawSize);  // an LZ4 block to damage

    FrameHeader lowHeader = HeaderOf(16, 16);
    lowHeader.keyframe = 1;
    lowHeader.kind = FrameKind::LowBandwidthKeyframe;
    // A 16x16 low-bandwidth keyframe has an 8x8 half picture of 8*8*3/2 = 96 bytes, so 95 bytes
    // must be refused.
    const auto shortLowbw = WrittenMessage(lowHeader, RandomBytes(8 * 8 * 3 / 2 - 1, 3));

    std::vector<uint8_t> lz4Garbage = keyframe;
    std::fill(lz4Garbage.begin() + kFrameHeaderSize, lz4Garbage.end(), 0xFF);

    // Offsets used: 0 magic, 4 width, 8 height, 16 rawSize, 20 wireSize. 0x04000001 is one past 64
    // MiB. Raising rawSize by 8 to 1032 leaves the decoded 1024 bytes short, while lowering it by
    // 4 to 1020 makes decoding itself fail.
    const MalformedCase cases[] = {
        {"empty", {}, "needs 56 bytes"},
        {"short header", std::vector<uint8_t>(keyframe.begin(), keyframe.begin() + 55),
         "needs 56 bytes"},
        {"wrong magic", WithUint32(keyframe, 0, 0x564C4D53), "magic"},
        {"width over limit", WithUint32(keyframe, 4, 16385), "insane dimensions"},
        {"zero height", WithUint32(keyframe, 8, 0), "insane dimensions"},
        {"wire size over limit", WithUint32(keyframe, 20, 0x04000001), "insane sizes"},
        {"wire size beyond message", WithUint32(keyframe, 20, keyHeader.wireSize + 1),
         "payload bytes follow"},
        {"bytes after payload",
         [&] {
             auto m = keyframe;
             m.push_back(0);
             return m;
         }(),
         "payload bytes follow"},
        {"LZ4 garbage", lz4Garbage, "LZ4 decode failed"},
        {"raw size larger than block", WithUint32(keyframe, 16, keyHeader.rawSize + 8),
         "LZ4 output size 1024 does not match advertised raw size 1032"},
        {"raw size smaller than block", WithUint32(keyframe, 16, keyHeader.rawSize - 4),
         "LZ4 decode failed"},
        {"short stored keyframe", StoredMessage(keyHeader, RandomBytes(10, 4)),
         "rejected short keyframe #00007: 10 bytes for 1024 bytes"},
        {"short low-bandwidth keyframe", shortLowbw, "rejected short lowbw keyframe #00007"},
        {"keyframe without payload", StoredMessage(keyHeader, {}), "rejected short keyframe"},
    };
    for (const auto& c : cases) {
        FramePayloadExpander expander;
        const auto frame = ReadTileFrame(c.message, expander);
        // Each case must fail, and its message must contain the expected part.
        ASSERT_FALSE(frame) << c.name;
        EXPECT_NE(frame.error().message.find(c.text), std::string::npos)
            << c.name << ": " << frame.error().message;
    }
}

TEST(TileFrameReaderTest, StoredPayloadIsTakenAsItIs) {
    // wireSize equal to rawSize means stored, even when the bytes happen to look like LZ4.
    FrameHeader header = HeaderOf(2, 2);
    header.keyframe = 1;
    // 16 random bytes match the 2*2*4 bytes a whole keyframe needs, so the stored payload passes
    // the size check and must come back unchanged.
    const std::vector<uint8_t> bytes = RandomBytes(16, 5);
    FramePayloadExpander expander;
    const auto frame = ReadTileFrame(StoredMessage(header, bytes), expander);
    ASSERT_TRUE(frame) << frame.error().message;
    EXPECT_TRUE(std::equal(frame->payload.begin(), frame->payload.end(), bytes.begin()));
}

}  // namespace
}  // namespace velmor
