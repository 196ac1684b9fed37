/*
 * Checks ConvertChangedMacroblocks against a whole BGRA-to-I420 conversion. A first call with no
 * previous picture fills the planes. A second call gets the previous pixels and rewrites only the
 * 16x16 macroblocks that differ. The result must equal a fresh full conversion, padding included,
 * and the returned unchanged map must flag exactly the blocks no paint touched.
 */
#include "capture/encoder_picture_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace velmor {
namespace {

struct Picture {
    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> bgra;

    BgraPictureView View() const { return {bgra.data(), width, height, width * 4}; }
    void Paint(uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t seed) {
        for (uint32_t y = y0; y < y0 + h; ++y) {
            for (uint32_t x = x0; x < x0 + w; ++x) {
                // Hashes position and seed, so neighbouring pixels and different seeds give
                // different colours; alpha is forced opaque.
                const uint32_t colour = 0xFF000000u | ((x * 37 + y * 11 + seed) * 2654435761u >> 8);
                std::memcpy(bgra.data() + (size_t(y) * width + x) * 4, &colour, 4);
            }
        }
    }
};

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

FramePtr PlanesFor(uint32_t width, uint32_t height) {
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    // The planes are sized by EvenCodedSize, as the converter's output frames are.
    frame->width = static_cast<int>(EvenCodedSize(width));
    frame->height = static_cast<int>(EvenCodedSize(height));
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    return frame;
}

bool SamePlanes(const AVFrame& a, const AVFrame& b) {
    for (int plane = 0; plane < 3; ++plane) {
        // The chroma planes are half size, rounded up: 37 rows gives 19.
        const int rows = plane == 0 ? a.height : (a.height + 1) / 2;
        const int bytes = plane == 0 ? a.width : (a.width + 1) / 2;
        for (int row = 0; row < rows; ++row) {
            if (std::memcmp(a.data[plane] + row * a.linesize[plane],
                            b.data[plane] + row * b.linesize[plane], size_t(bytes)) != 0) {
                return false;
            }
        }
    }
    return true;
}

// Planes brought up from the previous picture equal a whole conversion, padding included,
// and exactly the macroblocks whose pixels changed are marked changed: at the odd right
// and bottom edges, across macroblock borders, and for a change of one pixel.
TEST(EncoderPictureConverterTest, ChangedMacroblocksAloneGiveTheWholeConversion) {
    // 101x37 leaves partial macroblocks at the right and bottom, while 96x64 divides evenly into
    // 16x16 blocks.
    const struct { uint32_t width, height; } sizes[] = {{101, 37}, {96, 64}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.width);
        Picture before{size.width, size.height,
                       std::vector<uint8_t>(size_t(size.width) * size.height * 4)};
        before.Paint(0, 0, size.width, size.height, 1);
        Picture after = before;
        after.Paint(size.width - 7, size.height - 5, 7, 5, 2);  // the bottom-right corner
        after.Paint(14, 10, 4, 9, 3);                           // across four macroblocks
        after.Paint(40, 33, 1, 1, 4);                           // one pixel

        FramePtr partial = PlanesFor(size.width, size.height);
        std::vector<uint8_t> unchanged;
        // Without a previous picture every block is converted, so none is marked unchanged.
        ASSERT_TRUE(ConvertChangedMacroblocks(before.View(), nullptr, *partial, unchanged));
        EXPECT_EQ(std::count(unchanged.begin(), unchanged.end(), 1), 0);
        // The same frame is reused, so blocks that are not rewritten must keep their earlier
        // conversion for the planes to match.
        ASSERT_TRUE(
            ConvertChangedMacroblocks(after.View(), before.bgra.data(), *partial, unchanged));

        FramePtr whole = PlanesFor(size.width, size.height);
        ASSERT_TRUE(ConvertBgraToFullRangeI420(after.View(), *whole));
        EXPECT_TRUE(SamePlanes(*partial, *whole));

        const uint32_t columns = MacroblockCount(size.width);
        const uint32_t rows = MacroblockCount(size.height);
        ASSERT_EQ(unchanged.size(), size_t(columns) * rows);
        std::vector<uint8_t> expected(unchanged.size(), 1);
        // Each painted rectangle is narrower than a macroblock: its corners name them all.
        auto mark = [&](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
            // Each rectangle is smaller than a block, so its four corners cover every block it
            // touches. For (14, 10, 4, 9), x 14 and 17 give columns 0 and 1 and y 10 and 18 give
            // rows 0 and 1, four blocks.
            for (const uint32_t cx : {x, x + w - 1}) {
                for (const uint32_t cy : {y, y + h - 1}) {
                    expected[(cy / 16) * columns + cx / 16] = 0;
                }
            }
        };
        mark(size.width - 7, size.height - 5, 7, 5);
        mark(14, 10, 4, 9);
        mark(40, 33, 1, 1);
        EXPECT_EQ(unchanged, expected);
    }
}

}  // namespace
}  // namespace velmor
