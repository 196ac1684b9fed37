/*
 * Tests the picture helpers behind keyframes: averaging 2x2 blocks, building a low-bandwidth
 * keyframe, spotting blank bands at the bottom, and judging a keyframe blank. The keyframe test
 * checks that the host's own reconstruction equals what a viewer gets. The viewer side wraps the
 * payload in a frame, reads it back, converts it from half-size YUV 4:2:0 and upsamples it 2x.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capture/keyframe_pictures.h"
#include "codec/pixel_converters.h"
#include "protocol/tile_frame_reader.h"
#include "tests/support/tile_frame_fixtures.h"

namespace velmor {
namespace {

// A desktop-like picture: a gradient with a few hard-edged windows.
std::vector<uint8_t> Desktop(uint32_t width, uint32_t height) {
    // Pixels are four bytes with the last always 255, so no row is ever all zero. Blocks of 97 x
    // 61 pixels where (x/97 + y/61) % 3 == 0 get fixed values, and the pixel at 0,0 is in such a
    // block.
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = pixels.data() + (size_t(y) * width + x) * 4;
            const bool window = (x / 97 + y / 61) % 3 == 0;
            p[0] = window ? 240 : uint8_t(x * 255 / width);
            p[1] = window ? 240 : uint8_t(y * 255 / height);
            p[2] = window ? uint8_t((x * 7) & 0xFF) : 90;
            p[3] = 255;
        }
    }
    return pixels;
}

// Each channel sums its four samples, adds 2 and shifts right by 2. The first channel gives
// (0+1+1+1+2)>>2 = 1, the third (255+255+254+254+2)>>2 = 255 and the fourth (1+2+3+4+2)>>2 = 3. A
// 1-pixel-wide source has no full block, so the earlier result stays.
TEST(KeyframePicturesTest, DownscaleAveragesEachTwoByTwoBlockRounded) {
    // 3 x 2: one output pixel; the odd last column is left out.
    const std::vector<uint8_t> source = {
        0, 10, 255, 1, 1, 11, 255, 2, 99, 99, 99, 99,  //
        1, 10, 254, 3, 1, 12, 254, 4, 99, 99, 99, 99,
    };
    std::vector<uint8_t> out(4, 0xEE);
    Downscale2x2Rgba(source.data(), 3, 2, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 11, 255, 3}));  // (3+2)>>2, (43+2)>>2, ...
    Downscale2x2Rgba(source.data(), 1, 2, out.data());      // too narrow: untouched
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 11, 255, 3}));
}

// The viewer's side of a low-bandwidth keyframe, through the format's reader.
std::vector<uint8_t> ViewerDecodes(uint32_t width, uint32_t height,
                                   const std::vector<uint8_t>& payload) {
    // Returns an empty vector when the frame cannot be read, so the comparison in the caller fails
    // as well as the EXPECT here.
    FrameHeader header;
    header.width = width;
    header.height = height;
    header.keyframe = 1;
    header.kind = FrameKind::LowBandwidthKeyframe;
    const std::vector<uint8_t> message = test::WrittenMessage(header, payload);
    FramePayloadExpander expander;
    const auto frame = ReadTileFrame(message, expander);
    EXPECT_TRUE(frame) << frame.error().message;
    if (!frame) {
        return {};
    }
    // Half sizes truncate, so 33x35 decodes at 16x17 and the upsampler fills the odd last column
    // and row.
    const int w2 = int(width / 2), h2 = int(height / 2);
    std::vector<uint8_t> half(size_t(w2) * h2 * 4);
    std::vector<uint8_t> full(size_t(width) * height * 4);
    Yuv420ToRgb(frame->payload.data(), w2, h2, half.data(), w2 * 4);
    Upsample2xRgba(half.data(), w2, h2, full.data(), int(width), int(height));
    return full;
}

TEST(KeyframePicturesTest, LowBandwidthKeyframeGivesTheHostTheViewersPicture) {
    struct Size {
        uint32_t width, height;
        uint64_t payloadBytes;
    };
    // At 1920x1080 the half picture is 960 x 540, and 4:2:0 stores 1.5 bytes a pixel: 518,400 *
    // 1.5 = 777,600.
    const Size sizes[] = {
        {1920, 1080, 777600},
        {1680, 1050, LowBandwidthKeyframeBytes(1680, 1050)},  // odd half height
        {33, 35, LowBandwidthKeyframeBytes(33, 35)},
        {2, 2, LowBandwidthKeyframeBytes(2, 2)},
    };
    std::vector<uint8_t> halfSize;
    std::vector<uint8_t> payload;
    for (const Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        const std::vector<uint8_t> picture = Desktop(size.width, size.height);
        std::vector<uint8_t> hostsView(picture.size(), 0);
        // The host's view must equal the viewer's byte for byte, so the host keeps predicting from
        // the same picture the viewer shows.
        BuildLowBandwidthKeyframe(picture.data(), size.width, size.height, halfSize, payload,
                                  hostsView.data());
        EXPECT_EQ(payload.size(), size.payloadBytes);
        EXPECT_EQ(ViewerDecodes(size.width, size.height, payload), hostsView);
    }
}

// The bottom rows are zeroed. Bands count only while the zero rows are fewer than half of 1080, so
// 539 is banded and 540 is not. The zero-row count is reported either way.
TEST(KeyframePicturesTest, BlankBandsAreFewerThanHalfTheRowsAllZero) {
    struct Case {
        uint32_t zeroRows;
        bool banded;
    };
    const Case cases[] = {{0, false},  {1, true},    {300, true},
                          {539, true}, {540, false}, {600, false}};
    for (const Case& c : cases) {
        std::vector<uint8_t> picture = Desktop(64, 1080);
        std::memset(picture.data() + size_t(1080 - c.zeroRows) * 64 * 4, 0,
                    size_t(c.zeroRows) * 64 * 4);
        int32_t zeroRows = -1;
        EXPECT_EQ(HasBlankBands(picture.data(), 64, 1080, zeroRows), c.banded) << c.zeroRows;
        EXPECT_EQ(zeroRows, int32_t(c.zeroRows));
    }
}

// A size of 16372 bytes counts as blank. Changing the fourth byte of the pixel at byte 4093*4*3
// keeps the picture blank; changing its second byte does not, which shows that this pixel is
// sampled.
TEST(KeyframePicturesTest, BlankWhenTinyOrEverySampleMatchesTheFirstPixel) {
    std::vector<uint8_t> uniform(size_t(200) * 100 * 4, 0x40);
    EXPECT_TRUE(KeyframeLooksBlank(uniform.data(), 16372));
    EXPECT_TRUE(KeyframeLooksBlank(uniform.data(), uniform.size()));
    uniform[4093 * 4 * 3 + 3] = 0x99;  // alpha of a sample does not count
    EXPECT_TRUE(KeyframeLooksBlank(uniform.data(), uniform.size()));
    uniform[4093 * 4 * 3 + 1] = 0x99;
    EXPECT_FALSE(KeyframeLooksBlank(uniform.data(), uniform.size()));
    std::vector<uint8_t> desktop = Desktop(200, 100);
    EXPECT_FALSE(KeyframeLooksBlank(desktop.data(), desktop.size()));
}

}  // namespace
}  // namespace velmor
