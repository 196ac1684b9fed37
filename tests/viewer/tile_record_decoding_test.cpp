#include "viewer/tile_record_decoding.h"

#include <lz4.h>

#include <algorithm>
#include <array>

#include <gtest/gtest.h>

#include "codec/dpcm_codec.h"
#include "codec/pixel_converters.h"
#include "codec/yuv_residual_tile_codec.h"
#include "tests/support/log_capture.h"
#include "tests/viewer/viewer_fixtures.h"

namespace velmor {
namespace {

using test::HeaderFor;
using test::Picture;
using test::RecordingSession;

constexpr uint32_t kRecordsWidth = 160;
constexpr uint32_t kRecordsHeight = 96;

std::vector<uint8_t> Lz4Block(std::span<const uint8_t> raw) {
    std::vector<uint8_t> out(LZ4_compressBound(static_cast<int>(raw.size())));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()),
                                       reinterpret_cast<char*>(out.data()),
                                       static_cast<int>(raw.size()), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::array<uint8_t, 4> Colour(uint8_t b, uint8_t g, uint8_t r, uint8_t a = 255) {
    return {b, g, r, a};
}

// Paints a 32x32 tile from a palette and an index function, and returns the palette
// entries followed by the packed indices, as the indexed modes carry them.
std::vector<uint8_t> IndexedTile(Picture& target, uint32_t x, uint32_t y, uint32_t bits,
                                 uint32_t seed) {
    const uint32_t entries = 1u << bits;
    std::vector<uint8_t> data;
    for (uint32_t e = 0; e < entries; ++e) {
        const auto c = Colour(uint8_t(e * 17 + seed), uint8_t(e * 40), uint8_t(255 - e), 255);
        data.insert(data.end(), c.begin(), c.end());
    }
    std::vector<uint8_t> indices(32 * 32 * bits / 8, 0);
    for (uint32_t n = 0; n < 32 * 32; ++n) {
        const uint32_t index = (n * 7 + n / 32 + seed) % entries;
        indices[n * bits / 8] |= uint8_t(index << ((n * bits) % 8));
        std::memcpy(target.At(x + n % 32, y + n / 32), data.data() + index * 4, 4);
    }
    data.insert(data.end(), indices.begin(), indices.end());
    return data;
}

// The host's side of one frame: the picture it means the viewer to hold afterwards and
// the records that say so.
struct HostFrame {
    Picture reference;
    std::vector<uint8_t> payload;
    void Add(TileRecordHeader head, std::span<const uint8_t> data) {
        AppendTileRecord(payload, head, data);
    }
};

TEST(TileRecordDecoding, EveryModeLeavesTheHostsReferencePicture) {
    const Picture base = test::NoisePicture(kRecordsWidth, kRecordsHeight, 1);
    HostFrame host{base, {}};
    Picture& ref = host.reference;

    // Raw, and the unassigned mode numbers that read as raw.
    const Picture noise = test::NoisePicture(kRecordsWidth, kRecordsHeight, 2);
    for (const auto& [mode, x] : {std::pair{0, 0u}, std::pair{12, 32u}, std::pair{200, 64u}}) {
        auto rows = noise.Crop(x, 0, 32, 32);
        ref.Paste(x, 0, 32, 32, rows.data());
        host.Add({uint16_t(x), 0, 32, 32, TileMode(mode), 0, 0}, rows);
    }
    // Solid, alpha kept as sent.
    const auto solid = Colour(10, 20, 30, 40);
    for (uint32_t r = 0; r < 32; ++r) {
        for (uint32_t c = 0; c < 32; ++c) {
            std::memcpy(ref.At(96 + c, r), solid.data(), 4);
        }
    }
    host.Add({96, 0, 32, 32, TileMode::Solid, 0, 0}, solid);
    // Two, four and sixteen colours, and the 256-entry palette.
    host.Add({128, 0, 32, 32, TileMode::TwoColour, 0, 0}, IndexedTile(ref, 128, 0, 1, 3));
    host.Add({0, 32, 32, 32, TileMode::FourColour, 0, 0}, IndexedTile(ref, 0, 32, 2, 5));
    host.Add({32, 32, 32, 32, TileMode::SixteenColour, 0, 0}, IndexedTile(ref, 32, 32, 4, 7));
    {
        std::vector<uint8_t> data{2};  // three entries
        for (uint8_t e = 0; e < 3; ++e) {
            const auto c = Colour(e, uint8_t(e * 50), 9, 255);
            data.insert(data.end(), c.begin(), c.end());
        }
        for (uint32_t n = 0; n < 20 * 12; ++n) {
            data.push_back(uint8_t(n % 3));
            std::memcpy(ref.At(64 + n % 20, 32 + n / 20), data.data() + 1 + (n % 3) * 4, 4);
        }
        host.Add({64, 32, 20, 12, TileMode::Palette256, 0, 0}, data);
    }
    // RGB565: colours whose expansion is exact.
    {
        std::vector<uint8_t> rgb565(2048);
        for (uint32_t n = 0; n < 1024; ++n) {
            const uint16_t v = uint16_t(n * 37 + 5);
            rgb565[n * 2] = uint8_t(v);
            rgb565[n * 2 + 1] = uint8_t(v >> 8);
            const uint32_t b = v & 31, g = (v >> 5) & 63, r = v >> 11;
            const auto c =
                Colour(uint8_t(b * 8 + b / 4), uint8_t(g * 4 + g / 16), uint8_t(r * 8 + r / 4));
            std::memcpy(ref.At(96 + n % 32, 32 + n / 32), c.data(), 4);
        }
        host.Add({96, 32, 32, 32, TileMode::Rgb565, 0, 0}, Lz4Block(rgb565));
    }
    // DPCM, lossless at shift 0, lossy at shift 2 (the encoder's reconstruction is the
    // reference).
    for (const auto& [shift, x] : {std::pair{0, 128u}, std::pair{2, 0u}}) {
        const uint32_t y = shift == 0 ? 32 : 64;
        auto tile = noise.Crop(x, y, 32, 32);
        std::vector<uint8_t> coded(8192);
        coded.resize(codec::DpcmCodec::EncodeTile(tile.data(), 32, 32, 128, uint8_t(shift),
                                                  coded.data(), coded.size()));
        ASSERT_GT(coded.size(), 0u);
        Picture decoded(32, 32);
        ASSERT_TRUE(codec::DpcmCodec::DecodeTile(coded.data(), coded.size(), 32, 32, uint8_t(shift),
                                                 decoded.pixels.data(), 128));
        if (shift == 0) {
            for (size_t i = 3; i < tile.size(); i += 4) {
                tile[i] = 255;
            }
            ASSERT_EQ(decoded.pixels, tile);
        }
        ref.Paste(x, y, 32, 32, decoded.pixels.data());
        host.Add({uint16_t(x), uint16_t(y), 32, 32, TileMode::Dpcm, uint8_t(shift), 0}, coded);
    }
    // Video-plane pixels: a YUV 4:2:0 tile, a 16x16 picture doubled, and residuals
    // against the tile's current pixels.
    {
        auto tile = noise.Crop(32, 64, 32, 32);
        std::vector<uint8_t> yuv(Yuv420BufferSize(32, 32));
        RgbToYuv420(tile.data(), 32, 32, 128, yuv.data());
        Picture expected(32, 32);
        Yuv420ToRgb(yuv.data(), 32, 32, expected.pixels.data(), 128);
        ref.Paste(32, 64, 32, 32, expected.pixels.data());
        host.Add({32, 64, 32, 32, TileMode::VideoHandoff, 0, 0}, yuv);
    }
    {
        auto small = test::NoisePicture(16, 16, 9);
        std::vector<uint8_t> yuv(384);
        RgbToYuv420(small.pixels.data(), 16, 16, 64, yuv.data());
        Picture decoded(16, 16);
        Yuv420ToRgb(yuv.data(), 16, 16, decoded.pixels.data(), 64);
        for (uint32_t py = 0; py < 32; ++py) {
            for (uint32_t px = 0; px < 32; ++px) {
                std::memcpy(ref.At(64 + px, 64 + py), decoded.At(px / 2, py / 2), 4);
            }
        }
        host.Add({64, 64, 32, 32, TileMode::Yuv16, 0, 0}, yuv);
    }
    {
        auto current = ref.Crop(96, 64, 24, 20);
        auto wanted = noise.Crop(96, 64, 24, 20);
        std::vector<uint8_t> from(Yuv420BufferSize(24, 20)), to(from.size());
        RgbToYuv420(current.data(), 24, 20, 96, from.data());
        RgbToYuv420(wanted.data(), 24, 20, 96, to.data());
        const uint32_t total = codec::YuvResidualLength(24, 20);
        ASSERT_EQ(total, 24u * 20 * 3 / 2);
        std::vector<uint8_t> residual(total);
        for (uint32_t i = 0; i < total; ++i) {
            residual[i] = uint8_t(to[i] - from[i]);
        }
        Picture expected(24, 20);
        Yuv420ToRgb(to.data(), 24, 20, expected.pixels.data(), 96);
        ref.Paste(96, 64, 24, 20, expected.pixels.data());
        host.Add({96, 64, 24, 20, TileMode::YuvResidual, 0, 0}, Lz4Block(residual));
    }
    // Copy rect last: it moves what the records above left.
    {
        const std::array<uint16_t, 6> move{0, 0, 130, 70, 30, 20};  // sx sy dx dy w h
        std::vector<uint8_t> data;
        for (uint16_t v : move) {
            data.push_back(uint8_t(v));
            data.push_back(uint8_t(v >> 8));
        }
        auto moved = ref.Crop(0, 0, 30, 20);
        ref.Paste(130, 70, 30, 20, moved.data());
        host.Add({130, 70, 30, 20, TileMode::CopyRect, 0, 0}, data);
    }

    RecordingSession session;
    ViewerDecodeSession decoder(&session);
    test::Feed(decoder, test::WholeKeyframe(base, 1, 10));
    test::Feed(decoder, test::TileFrame(HeaderFor(kRecordsWidth, kRecordsHeight, 2, 11, false),
                                        host.payload));

    EXPECT_EQ(test::DifferingBytes(decoder.HostImage(), ref.pixels), 0u);
    EXPECT_EQ(test::DifferingBytes(session.presented, ref.pixels), 0u);
    EXPECT_FALSE(decoder.GateClosed());
    EXPECT_EQ(session.keyframeRequests, 0);
}

// One record on a picture of known content: what it leaves, and whether it is still
// accounted for (no resynchronisation).
struct RecordCase {
    const char* name;
    TileRecordHeader head;
    std::vector<uint8_t> data;
    bool changesPixels;
};

TEST(TileRecordDecoding, RecordsThatCannotBeDecodedChangeNothingButStayAccounted) {
    std::vector<uint8_t> palette10{0};  // one entry, then too few indices
    palette10.insert(palette10.end(), {1, 2, 3, 4});
    std::vector<uint8_t> short565(2047, 7);
    const std::vector<RecordCase> cases = {
        {"solid with 3 bytes", {0, 0, 32, 32, TileMode::Solid, 0, 0}, {1, 2, 3}, false},
        {"two-colour 2x2 read as raw",
         {4, 4, 2, 2, TileMode::TwoColour, 0, 0},
         std::vector<uint8_t>(16, 0xAB),
         true},
        {"palette short of its indices",
         {0, 0, 8, 8, TileMode::Palette256, 0, 0},
         palette10,
         false},
        {"video hand-off of 1000 bytes",
         {0, 0, 32, 32, TileMode::VideoHandoff, 0, 0},
         std::vector<uint8_t>(1000, 9),
         false},
        {"RGB565 block of 2047 bytes",
         {0, 0, 32, 32, TileMode::Rgb565, 0, 0},
         Lz4Block(short565),
         false},
        {"residual of 33x32",
         {0, 0, 33, 32, TileMode::YuvResidual, 0, 0},
         Lz4Block(std::vector<uint8_t>(1600, 1)),
         false},
        {"copy of zero width",
         {0, 0, 8, 8, TileMode::CopyRect, 0, 0},
         std::vector<uint8_t>(12, 0),
         false},
    };
    const Picture base = test::NoisePicture(64, 64, 4);
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSession session;
        ViewerDecodeSession decoder(&session);
        test::Feed(decoder, test::WholeKeyframe(base, 1, 10));
        std::vector<uint8_t> payload;
        AppendTileRecord(payload, c.head, c.data);
        test::Feed(decoder, test::TileFrame(HeaderFor(64, 64, 2, 11, false), payload));
        EXPECT_EQ(decoder.HostImage() != base.pixels, c.changesPixels);
        EXPECT_FALSE(decoder.GateClosed());
        EXPECT_EQ(session.keyframeRequests, 0);
    }
}

TEST(TileRecordDecoding, PaletteIndexBeyondTheEntriesDrawsTheFirstEntry) {
    std::vector<uint8_t> data{1, 1, 1, 1, 255, 2, 2, 2, 255};  // two entries
    data.insert(data.end(), {0, 1, 2, 200});                   // a 2x2 tile
    RecordingSession session;
    ViewerDecodeSession decoder(&session);
    test::Feed(decoder, test::WholeKeyframe(Picture(4, 4), 1, 10));
    std::vector<uint8_t> payload;
    AppendTileRecord(payload, {0, 0, 2, 2, TileMode::Palette256, 0, 0}, data);
    test::Feed(decoder, test::TileFrame(HeaderFor(4, 4, 2, 11, false), payload));
    const uint8_t* p = decoder.HostImage().data();
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[4], 2);
    EXPECT_EQ(p[16], 1);  // index 2 > n = 1
    EXPECT_EQ(p[20], 1);
}

TEST(TileRecordDecoding, OverlappingCopyDownwardsDoesNotSmear) {
    Picture base(8, 20);
    for (uint32_t y = 0; y < 20; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            *base.At(x, y) = uint8_t(y);
        }
    }
    Picture expected = base;
    auto rows = base.Crop(0, 10, 8, 5);
    expected.Paste(0, 11, 8, 5, rows.data());

    const std::array<uint16_t, 6> move{0, 10, 0, 11, 8, 5};
    std::vector<uint8_t> data;
    for (uint16_t v : move) {
        data.push_back(uint8_t(v));
        data.push_back(uint8_t(v >> 8));
    }
    RecordingSession session;
    ViewerDecodeSession decoder(&session);
    test::Feed(decoder, test::WholeKeyframe(base, 1, 10));
    std::vector<uint8_t> payload;
    AppendTileRecord(payload, {0, 11, 8, 5, TileMode::CopyRect, 0, 0}, data);
    test::Feed(decoder, test::TileFrame(HeaderFor(8, 20, 2, 11, false), payload));
    EXPECT_EQ(decoder.HostImage(), expected.pixels);
}

TEST(TileRecordDecoding, ResidualLengthFollowsTheEvenRoundedChromaWidth) {
    EXPECT_EQ(codec::YuvResidualLength(32, 32), 1536u);
    EXPECT_EQ(codec::YuvResidualLength(33, 32), 1056u + 16 * 34);
    EXPECT_EQ(codec::YuvResidualLength(3, 3), 9u + 2 * 4);
}

TEST(TileRecordDecoding, RefusedDpcmIsLoggedWithoutAnExactHandOff) {
    test::LogCapture log;
    RecordingSession session;
    ViewerDecodeSession decoder(&session);
    test::Feed(decoder, test::WholeKeyframe(Picture(64, 32), 1, 10));
    std::vector<uint8_t> payload;
    AppendValueRecord(payload, {0, 0, 0, 0, TileMode::GenerationContext, 0, 0}, 20);
    AppendTileRecord(payload, {32, 0, 32, 32, TileMode::Dpcm, 3, 0}, std::vector<uint8_t>(9, 1));
    test::Feed(decoder, test::TileFrame(HeaderFor(64, 32, 2, 20, false), payload));
    EXPECT_TRUE(
        log.WaitFor("ClientDecodeSession: rejected DPCM tile at (32, 0) 32x32 (9 bytes, "
                    "quantShift=3)"));
    EXPECT_EQ(decoder.TilesCopy()[1].exactGeneration, 10u);
}

}  // namespace
}  // namespace velmor
