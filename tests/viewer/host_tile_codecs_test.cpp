// The host's own tile codecs write the records; the viewer's decoder must end up with
// exactly the picture the host's reference says the viewer shows.

#include <random>

#include <gtest/gtest.h>

#include "codec/dpcm_tile_codec.h"
#include "codec/four_colour_tile_codec.h"
#include "codec/palette256_tile_codec.h"
#include "codec/raw_tile_codec.h"
#include "codec/rgb565_tile_codec.h"
#include "codec/sixteen_colour_tile_codec.h"
#include "codec/solid_tile_codec.h"
#include "codec/tile_colour_scan.h"
#include "codec/two_colour_tile_codec.h"
#include "codec/yuv_residual_tile_codec.h"
#include "tests/viewer/viewer_fixtures.h"

namespace velmor {
namespace {

using test::Picture;

// For the counts used here (at most 200) `count - 1` times 0x010307u plus 0x102030u stays below
// 2^24, so alpha stays 0xFF and the colours stay distinct. A full tile therefore holds exactly
// `count` colours, because its tile-local index y * 32 + x runs over 0..1023. For example, with
// count 2, even indices give 0xFF102030 and odd ones 0xFF112337.
uint32_t CyclingColour(uint32_t count, uint32_t x, uint32_t y) {
    return 0xFF000000u | ((y * 32 + x) % count * 0x010307u + 0x102030u);
}

// Each channel is masked to one byte, so it wraps instead of carrying into the next channel. x and
// y are tile-local, so every tile gets the same ramp.
uint32_t GradientColour(uint32_t x, uint32_t y) {
    return 0xFF000000u | (((90 + x + y) & 0xFF) << 16) | (((60 + 3 * y) & 0xFF) << 8) |
           ((40 + 3 * x) & 0xFF);
}

// `colour` is called with tile-local coordinates, so each tile gets the same pattern. The bounds
// clip partial tiles: for tx = 3 on the 100-pixel width, x stops at 4 because 96 + 4 = 100.
void PaintTile(Picture& picture, uint32_t tx, uint32_t ty,
               uint32_t (*colour)(uint32_t, uint32_t, uint32_t), uint32_t parameter) {
    for (uint32_t y = 0; y < 32 && ty * 32 + y < picture.height; ++y) {
        for (uint32_t x = 0; x < 32 && tx * 32 + x < picture.width; ++x) {
            const uint32_t v = colour(parameter, x, y);
            std::memcpy(picture.At(tx * 32 + x, ty * 32 + y), &v, 4);
        }
    }
}

// Each codec is given content it can encode: a fixed colour count, a smooth ramp, or per-pixel
// noise.
TEST(HostTileCodecs, ViewerPictureEqualsTheHostsReferenceForEveryCodec) {
    struct Case {
        const char* name;
        codec::TileEncoder encoder;
        uint32_t (*content)(uint32_t, uint32_t, uint32_t);
        uint32_t parameter;
    };
    // The lambdas capture nothing, so they convert to the plain function pointer that
    // `Case::content` needs.
    const auto cycling = [](uint32_t count, uint32_t x, uint32_t y) {
        return CyclingColour(count, x, y);
    };
    const auto gradient = [](uint32_t, uint32_t x, uint32_t y) { return GradientColour(x, y); };
    // A fresh generator is seeded from the seed and the pixel position, so each pixel's value
    // depends only on those and is reproducible.
    const auto noise = [](uint32_t seed, uint32_t x, uint32_t y) {
        std::mt19937 generator(seed * 7919u + y * 64 + x);
        return static_cast<uint32_t>(generator()) | 0xFF000000u;
    };
    // `parameter` is the colour count for the cycling cases, is ignored by the gradient cases, and
    // is the seed for the noise case.
    const Case cases[] = {
        {"solid", codec::EncodeSolidTile, cycling, 1},
        {"two colours", codec::EncodeTwoColourTile, cycling, 2},
        {"four colours", codec::EncodeFourColourTile, cycling, 4},
        {"sixteen colours", codec::EncodeSixteenColourTile, cycling, 16},
        {"palette", codec::EncodePalette256Tile, cycling, 200},
        {"rgb565", codec::EncodeRgb565Tile, gradient, 0},
        {"dpcm", codec::EncodeDpcmTile, gradient, 0},
        {"yuv residual", codec::EncodeYuvResidualTile, gradient, 0},
        {"raw", codec::EncodeRawTile, noise, 5},
    };
    // 100 x 70: the right and bottom tiles are partial.
    const Picture previous = test::NoisePicture(100, 70, 11);
    // Every codec gets its own decoder, primed with the same keyframe, so an earlier case cannot
    // leave state behind for a later one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RecordingSession session;
        ViewerDecodeSession decoder(&session);
        test::Feed(decoder, test::WholeKeyframe(previous, 1, 1));
        // `captured` becomes the new screen. `reference` starts as the old one and is handed to
        // the encoders through `job.reference`. The final check requires the decoder's image to
        // equal it.
        Picture captured = previous;
        Picture reference = previous;
        codec::TileCodecScratch scratch;
        std::vector<uint8_t> records;
        size_t written = 0;
        // A 4 x 3 grid of 32-pixel tiles covers 100 x 70: columns start at 0, 32, 64 and 96, rows
        // at 0, 32 and 64.
        for (uint32_t ty = 0; ty < 3; ++ty) {
            for (uint32_t tx = 0; tx < 4; ++tx) {
                PaintTile(captured, tx, ty, c.content, c.parameter);
                codec::TileCodecJob job;
                job.x = uint16_t(tx * 32);
                job.y = uint16_t(ty * 32);
                // Edge tiles shrink to fit: tx = 3 gives min(32, 4) = 4 and ty = 2 gives min(32,
                // 6) = 6.
                job.w = uint16_t(std::min(32u, 100 - tx * 32));
                job.h = uint16_t(std::min(32u, 70 - ty * 32));
                job.source = captured.At(job.x, job.y);
                job.reference = reference.At(job.x, job.y);
                // The stride is the whole picture's row in bytes, because `source` and `reference`
                // point into 100-pixel-wide pictures.
                job.stride = 100 * 4;
                codec::TileColourScan scan;
                // Only full tiles get a colour scan; for partial tiles `job.colours` is left as it
                // was default-constructed.
                if (job.IsFull()) {
                    codec::ScanTileColours(job.source, job.stride, scan);
                    job.colours = &scan;
                }
                std::memcpy(&job.solidColour, job.source, 4);
                const auto result = c.encoder(job, scratch, records);
                // Only records actually written are counted; other statuses add nothing.
                written += result.status == codec::TileCodecStatus::kRecordWritten ? 1 : 0;
            }
        }
        // Requiring at least one record keeps the comparison from passing merely because nothing
        // was sent.
        ASSERT_GT(written, 0u);
        test::Feed(decoder, test::TileFrame(test::HeaderFor(100, 70, 2, 2, false), records));
        EXPECT_EQ(test::DifferingBytes(decoder.HostImage(), reference.pixels), 0u);
        // A keyframe request here would mean the decoder could not apply some record on its own.
        EXPECT_EQ(session.keyframeRequests, 0);
    }
}

}  // namespace
}  // namespace velmor
