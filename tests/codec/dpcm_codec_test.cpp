/*
 * Tests a tile codec for BGRA pixels. The tests show its encoding as a 4-byte header holding the
 * first pixel with alpha forced to 255, then an LZ4 block with three signed residual bytes for
 * each later pixel, one per colour, quantised by a shift. RandomTile, Encode and Decode build
 * padded tiles and wrap the encode and decode calls, so each test only states its case. The tests
 * cover the lossless round trip, single quantisation steps with their clamps, the error bound
 * under quantisation, and the vector residual pass matching the plain one byte for byte. They also
 * check size limits and that damaged payloads or short output room are refused.
 */
#include <gtest/gtest.h>

#include <lz4.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "codec/cpu_features.h"
#include "codec/dpcm_codec.h"
#include "codec/dpcm_residuals.h"
#include "tests/support/tile_frame_fixtures.h"

namespace velmor::codec {
namespace {

using test::RandomBytes;

// Room for the largest tile: a 4-byte header, then 1024 pixels give 1023 residual triples, 3069
// bytes, at LZ4's worst-case growth.
constexpr size_t kCapacity = 4 + LZ4_COMPRESSBOUND(3 * 1023);

struct Tile {
    int width;
    int height;
    int stride;
    std::vector<uint8_t> pixels;
};

Tile RandomTile(int width, int height, uint32_t seed) {
    // The eight padding bytes per row, and the alpha bytes, are random too, so a codec that read
    // them would show it in the results.
    const int stride = width * 4 + 8;  // padded rows
    return {width, height, stride, RandomBytes(size_t(stride) * height, seed)};
}

// A failed encode returns 0, which leaves an empty vector; callers check the size to catch it.
std::vector<uint8_t> Encode(const Tile& tile, uint8_t shift) {
    std::vector<uint8_t> out(kCapacity);
    const size_t written = DpcmCodec::EncodeTile(tile.pixels.data(), tile.width, tile.height,
                                                 tile.stride, shift, out.data(), out.size());
    out.resize(written);
    return out;
}

// Decodes into a picture with padded rows; returns the pixels or an empty vector.
std::vector<uint8_t> Decode(std::span<const uint8_t> encoded, int width, int height,
                            uint8_t shift) {
    const int stride = width * 4 + 8;
    // The 0xCC fill lets tests see that the decoder writes no bytes of a row's padding.
    std::vector<uint8_t> picture(size_t(stride) * height, 0xCC);
    if (!DpcmCodec::DecodeTile(encoded.data(), encoded.size(), width, height, shift, picture.data(),
                               stride)) {
        return {};
    }
    return picture;
}

TEST(DpcmCodecTest, OneByOneIsTheHeaderAlone) {
    const std::array<uint8_t, 4> pixel{10, 20, 30, 0};
    std::array<uint8_t, 64> out{};
    // A single pixel has no residuals, so the encoding is the header alone: B, G, R, then 255 in
    // place of the source alpha of 0.
    ASSERT_EQ(DpcmCodec::EncodeTile(pixel.data(), 1, 1, 4, 0, out.data(), out.size()), 4u);
    EXPECT_EQ((std::array<uint8_t, 4>{out[0], out[1], out[2], out[3]}),
              (std::array<uint8_t, 4>{10, 20, 30, 255}));
    std::array<uint8_t, 4> decoded{};
    ASSERT_TRUE(DpcmCodec::DecodeTile(out.data(), 4, 1, 1, 0, decoded.data(), 4));
    EXPECT_EQ(decoded, (std::array<uint8_t, 4>{10, 20, 30, 255}));
    // Below 64 bytes of room the encoder refuses even a tile that needs four.
    EXPECT_EQ(DpcmCodec::EncodeTile(pixel.data(), 1, 1, 4, 0, out.data(), 63), 0u);
}

TEST(DpcmCodecTest, LosslessRoundTripForEveryWidth) {
    for (int width = 1; width <= 64; ++width) {
        // Keeps width times height at or under 1024: width 17 gives 60 rows, 1020 pixels; widths
        // up to 16 are capped at 64 rows.
        const int height = std::min(64, 1024 / width);
        const Tile tile = RandomTile(width, height, uint32_t(width));
        const auto encoded = Encode(tile, 0);
        ASSERT_GT(encoded.size(), 4u) << width;
        const auto decoded = Decode(encoded, width, height, 0);
        ASSERT_FALSE(decoded.empty()) << width;
        const int stride = width * 4 + 8;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint8_t* want = tile.pixels.data() + y * tile.stride + 4 * x;
                const uint8_t* got = decoded.data() + y * stride + 4 * x;
                ASSERT_EQ(std::vector(got, got + 4),
                          (std::vector<uint8_t>{want[0], want[1], want[2], 255}))
                    << width << "x" << height << " at " << x << "," << y;
            }
            // The padding after each row is left alone.
            ASSERT_EQ(decoded[y * stride + width * 4], 0xCC);
        }
    }
}

TEST(DpcmCodecTest, UniformTileShrinksToAFewBytes) {
    // Stride 128 is exactly 32 pixels, so there is no padding; alpha stays 0 and every pixel has
    // colour 40, 80, 120.
    Tile tile{32, 32, 128, std::vector<uint8_t>(32 * 128)};
    for (size_t i = 0; i < tile.pixels.size(); i += 4) {
        tile.pixels[i] = 40, tile.pixels[i + 1] = 80, tile.pixels[i + 2] = 120;
    }
    const auto encoded = Encode(tile, 0);
    EXPECT_LT(encoded.size(), 40u);
    // With every difference zero, 3069 zero bytes must come back out of an encoding under 40
    // bytes.
    std::array<uint8_t, 3 * 1023> residuals{};
    ASSERT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(encoded.data() + 4),
                                  reinterpret_cast<char*>(residuals.data()),
                                  int(encoded.size() - 4), int(residuals.size())),
              3 * 1023);
    EXPECT_TRUE(std::all_of(residuals.begin(), residuals.end(), [](uint8_t r) { return r == 0; }));
}

// One quantisation case: a step from first to second at this shift must encode as q and decode to
// reconstructed.
struct QuantCase {
    uint8_t shift;
    uint8_t first;
    uint8_t second;
    int8_t q;
    uint8_t reconstructed;
};

TEST(DpcmCodecTest, QuantisedStepsAndClamping) {
    // Each reconstruction is first plus q times 2 to the shift, clamped to 0..255. For example, 50
    // plus 13 times 16 is 258, which clamps to 255, and 255 minus 128 times 2 is -1, which clamps
    // to 0.
    const QuantCase cases[] = {
        {1, 100, 102, 1, 102},  // +2
        {1, 100, 98, -2, 96},   // -2 moves a whole step further
        {1, 100, 99, -1, 98},   // -1
        {1, 0, 255, 127, 254},  // +255 limited to q = 127
        {1, 255, 0, -128, 0},   // -255: -256, clamped at 0
        {4, 0, 200, 13, 208},   // 200 rounds to 13 steps
        {4, 50, 250, 13, 255},  // ... and clamps at 255
        {2, 100, 92, -3, 88},   // -8 at shift 2
        {2, 100, 108, 2, 108},  // +8 at shift 2
        {33, 100, 98, -2, 96},  // only the low five bits of the shift count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "shift " << int(c.shift) << " " << int(c.first) << " -> " << int(c.second));
        // A 2x1 tile; every colour carries the same step.
        const Tile tile{2, 1, 8, {c.first, c.first, c.first, 0, c.second, c.second, c.second, 0}};
        const auto encoded = Encode(tile, c.shift);
        ASSERT_GT(encoded.size(), 4u);
        std::array<int8_t, 3> residuals{};
        ASSERT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(encoded.data() + 4),
                                      reinterpret_cast<char*>(residuals.data()),
                                      int(encoded.size() - 4), 3),
                  3);
        EXPECT_EQ(residuals, (std::array<int8_t, 3>{c.q, c.q, c.q}));
        const auto decoded = Decode(encoded, 2, 1, c.shift);
        ASSERT_FALSE(decoded.empty());
        EXPECT_EQ(std::vector(decoded.begin() + 4, decoded.begin() + 8),
                  (std::vector<uint8_t>{c.reconstructed, c.reconstructed, c.reconstructed, 255}));
    }
}

// The encoder predicts from its own reconstruction, so quantisation errors never pile up
// along a row or column. Rounding toward minus infinity lets a negative difference land
// up to a step and a half away; nothing lands further.
TEST(DpcmCodecTest, QuantisedErrorStaysBounded) {
    // Shift 0 is left out because the bound uses shift minus 1; at shift 1 the bound is 2 + 1, so
    // the error must stay below 3.
    for (uint8_t shift = 1; shift <= 5; ++shift) {
        // The shapes cover a square, a single column, a single row and odd sizes, so errors would
        // show along both axes.
        for (const auto& [w, h] : {std::pair{32, 32}, {1, 64}, {64, 1}, {33, 31}}) {
            const Tile tile = RandomTile(w, h, shift * 1000 + w);
            const auto decoded = Decode(Encode(tile, shift), w, h, shift);
            ASSERT_FALSE(decoded.empty());
            const int stride = w * 4 + 8;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    for (int c = 0; c < 3; ++c) {
                        const int source = tile.pixels[y * tile.stride + 4 * x + c];
                        const int got = decoded[y * stride + 4 * x + c];
                        ASSERT_LT(std::abs(source - got), (1 << shift) + (1 << (shift - 1)))
                            << w << "x" << h << " shift " << int(shift) << " at " << x << "," << y;
                    }
                }
            }
        }
    }
}

// The vector pass codes eight rows together; it gives the plain pass's residuals byte for
// byte, rounding and both clamps included, for every shape and shift it takes: random
// pixels, a smooth gradient, and jumps between the extremes that hit q's limits and the
// reconstruction's 0 and 255.
TEST(DpcmCodecTest, ResidualsEqualThePlainPassForEveryShapeAndShift) {
    using Residuals = void (*)(const uint8_t*, int, int, int, uint8_t, uint8_t*);
    // DpcmResiduals is always checked; the AVX2 pass is added only when the processor reports that
    // it supports it.
    std::vector<Residuals> variants{DpcmResiduals};
    if (HasAvx2Support()) {
        variants.push_back(DpcmResidualsAvx2);
    }
    // A fixed seed makes every run test the same pixels. The random and extremes contents share
    // this engine by reference, so their values follow from the order of the loops below.
    std::mt19937 random(11);
    const std::array<uint8_t, 6> extremes{0, 1, 127, 128, 254, 255};
    const std::vector<std::pair<const char*, std::function<uint8_t(int, int, int)>>> contents = {
        {"random", [&](int, int, int) { return uint8_t(random()); }},
        {"gradient", [](int x, int y, int c) { return uint8_t(40 * c + 3 * x + 2 * y); }},
        {"extremes", [&](int, int, int) { return extremes[random() % extremes.size()]; }},
    };
    for (const auto& [name, content] : contents) {
        for (const auto& [w, h] :
             {std::pair{32, 32}, {32, 24}, {2, 8}, {17, 16}, {64, 16}, {9, 64}}) {
            Tile tile = RandomTile(w, h, 0);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w * 4; ++x) {
                    // x counts bytes across the row, so x / 4 is the pixel and x % 4 the channel,
                    // alpha included; the row padding keeps RandomTile's bytes.
                    tile.pixels[size_t(y) * tile.stride + x] = content(x / 4, y, x % 4);
                }
            }
            // All eight shifts from 0 to 7 are checked, the unquantised case included.
            for (uint8_t shift = 0; shift < 8; ++shift) {
                // One triple for every pixel but the first.
                std::vector<uint8_t> expected(3 * (w * h - 1));
                DpcmResidualsScalar(tile.pixels.data(), w, h, tile.stride, shift, expected.data());
                for (const Residuals residuals : variants) {
                    std::vector<uint8_t> found(expected.size());
                    residuals(tile.pixels.data(), w, h, tile.stride, shift, found.data());
                    ASSERT_EQ(found, expected)
                        << name << " " << w << "x" << h << " shift " << int(shift);
                }
            }
        }
    }
}

TEST(DpcmCodecTest, SizeLimitsHoldOnBothSides) {
    struct SizeCase {
        int width;
        int height;
        bool allowed;
    };
    // The allowed shapes reach the limits exactly: 33x31 is 1023 pixels, 64x16 is 1024, 1x64 is
    // one column. The refused ones go over the pixel count or the 64 width, or are zero or
    // negative.
    const SizeCase cases[] = {{33, 31, true},  {64, 16, true}, {1, 64, true},
                              {32, 33, false}, {65, 1, false}, {0, 5, false},
                              {5, 0, false},   {-1, 4, false}, {64, 64, false}};
    for (const auto& c : cases) {
        // The tile is at least 1x1, so the pixel buffer is valid even when the requested size is
        // refused.
        const Tile tile = RandomTile(std::max(c.width, 1), std::max(c.height, 1), 5);
        std::vector<uint8_t> out(kCapacity);
        const size_t written = DpcmCodec::EncodeTile(tile.pixels.data(), c.width, c.height,
                                                     tile.stride, 0, out.data(), out.size());
        EXPECT_EQ(written > 0, c.allowed) << c.width << "x" << c.height;
        std::vector<uint8_t> picture(64 * 64 * 4 * 2);
        // A valid 1x2 payload shows that refusal comes from the requested size, not from damaged
        // bytes.
        const auto valid = Encode(RandomTile(1, 2, 6), 0);
        if (!c.allowed) {
            EXPECT_FALSE(DpcmCodec::DecodeTile(valid.data(), valid.size(), c.width, c.height, 0,
                                               picture.data(), 64 * 4));
        }
    }
}

TEST(DpcmCodecTest, DecoderRefusesDamagedPayloads) {
    const Tile tile = RandomTile(8, 8, 7);
    const auto encoded = Encode(tile, 0);
    std::vector<uint8_t> picture(64 * 64 * 4);
    auto decodes = [&](std::span<const uint8_t> bytes, int w, int h) {
        return DpcmCodec::DecodeTile(bytes.data(), bytes.size(), w, h, 0, picture.data(), 256);
    };
    EXPECT_TRUE(decodes(encoded, 8, 8));
    // The header alone leaves an empty residual block, which an 8x8 tile cannot decode from.
    EXPECT_FALSE(decodes(std::span(encoded).first(4), 8, 8));  // an empty block
    EXPECT_FALSE(decodes(std::span(encoded).first(3), 8, 8));
    EXPECT_FALSE(decodes(std::span(encoded).first(encoded.size() - 1), 8, 8));
    // The same bytes claimed for 8x7 or 8x9 tiles decompress to a residual count that does not
    // match, so both decodes fail.
    EXPECT_FALSE(decodes(encoded, 8, 7));  // expands to more than 8x7 needs
    EXPECT_FALSE(decodes(encoded, 8, 9));  // to less than 8x9 needs
    EXPECT_FALSE(DpcmCodec::DecodeTile(nullptr, 10, 8, 8, 0, picture.data(), 256));
    EXPECT_FALSE(DpcmCodec::DecodeTile(encoded.data(), encoded.size(), 8, 8, 0, nullptr, 256));
    // A block that does not fit the room given makes the encoder fail.
    std::vector<uint8_t> small(64);
    // Random pixels barely compress, so a 32x32 tile cannot fit in 64 bytes.
    const Tile noisy = RandomTile(32, 32, 8);
    EXPECT_EQ(DpcmCodec::EncodeTile(noisy.pixels.data(), 32, 32, noisy.stride, 0, small.data(),
                                    small.size()),
              0u);
}

}  // namespace
}  // namespace velmor::codec
