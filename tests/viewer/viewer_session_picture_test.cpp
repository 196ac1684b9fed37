#include "viewer/viewer_session_picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "capture/video_encoder.h"
#include "protocol/tile_frame_writer.h"
#include "tests/support/hang_limit.h"
#include "tests/viewer/accepted_session.h"
#include "tests/viewer/viewer_fixtures.h"
#include "viewer/receive_timing.h"
#include "viewer/viewer_message_handlers.h"

namespace velmor {
namespace {

constexpr uint32_t kPictureWidth = 128;
constexpr uint32_t kPictureHeight = 64;
constexpr uint32_t kEpoch = 1;

test::Picture Flat(uint8_t level) {
    test::Picture picture(kPictureWidth, kPictureHeight);
    for (uint32_t y = 0; y < kPictureHeight; ++y) {
        for (uint32_t x = 0; x < kPictureWidth; ++x) {
            uint8_t* p = picture.At(x, y);
            p[0] = p[1] = p[2] = level;
            p[3] = 255;
        }
    }
    return picture;
}

// The mean difference of blue, green and red over the tile at the top left.
double TileDifference(const std::vector<uint8_t>& composed, const test::Picture& expected) {
    double sum = 0;
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 32; ++x) {
            const size_t i = (size_t(y) * kPictureWidth + x) * 4;
            for (size_t c = 0; c < 3; ++c)
                sum += std::abs(int(composed[i + c]) - int(expected.pixels[i + c]));
        }
    }
    return sum / (32.0 * 32.0 * 3.0);
}

class ViewerSessionPictureTest : public test::AcceptedSessionTest {
  protected:
    void SetUp() override {
        AcceptedSessionTest::SetUp();
        picture_.Attach(sinks_);
        ASSERT_TRUE(encoder_.Initialize(kPictureWidth, kPictureHeight, 30, 2'000'000, 1));
    }

    // The video configuration, once the encoder has made its first unit.
    void Configure() {
        std::vector<uint8_t> parameterSets;
        ASSERT_TRUE(encoder_.GetSequenceHeader(parameterSets));
        VideoConfigHeader config;
        config.epoch = kEpoch;
        config.codec = kVideoConfigCodecH264;
        config.width = kPictureWidth;
        config.height = kPictureHeight;
        config.parameterSetsLength = static_cast<uint16_t>(parameterSets.size());
        sinks_.videoConfig(config, parameterSets);
    }

    void Tiles(const test::WireFrame& frame) { sinks_.tileFrame(frame.header, frame.wire); }

    // A video frame of `unit`, told to be of capture generation `generation`.
    void Video(const std::vector<uint8_t>& unit, bool keyframe, uint64_t generation) {
        VideoFrameHeader header;
        header.epoch = kEpoch;
        header.sequence = ++videoSequence_;
        header.accessUnitLength = static_cast<uint32_t>(unit.size());
        header.keyFrame = keyframe;
        header.generation = static_cast<uint32_t>(generation);
        sinks_.videoFrame(header, unit);
    }

    // `picture` coded as a key frame.
    std::vector<uint8_t> KeyUnit(const test::Picture& picture, uint64_t generation) {
        const BgraPictureView view{picture.pixels.data(), kPictureWidth, kPictureHeight,
                                   kPictureWidth * 4};
        std::vector<uint8_t> unit;
        bool keyframe = false;
        EXPECT_TRUE(encoder_.EncodeFrame(view, int64_t(generation) * 333'333, true, unit, keyframe,
                                         nullptr, generation, nullptr));
        EXPECT_TRUE(keyframe);
        return unit;
    }

    std::vector<uint8_t> Composed() {
        uint32_t width = 0, height = 0;
        return picture_.Compositor()->ComposedCopy(width, height);
    }

    ReceiveTiming timing_;
    ViewerSessionPicture picture_{viewer_, session_, {}, timing_};
    ViewerMessageSinks sinks_;
    VideoEncoder encoder_;
    uint32_t videoSequence_ = 0;
};

// A tile exact at generation 15 and lent to the video plane at generation 20 keeps its
// exact pixels while the video shows an older picture (generation 10): a frame of
// generation 20 that the decoder accepted but that brought no picture (one it dropped, or
// could not decode) leaves it so; the picture of generation 20 shows it from the video.
TEST_F(ViewerSessionPictureTest, ALentTileShowsVideoOnlyOnceAPictureOfItsLoanIsShown) {
    const test::Picture exact = Flat(40);
    const test::Picture older = Flat(200);
    const test::Picture current = Flat(120);
    const std::vector<uint8_t> first = KeyUnit(older, 10);
    Configure();
    Video(first, true, 10);
    picture_.Compositor()->WaitForVideoPicture(test::kHangLimit, [] { return false; });
    Tiles(test::WholeKeyframe(exact, 1, 15));

    std::vector<uint8_t> records;
    AppendTileRecord(records, {0, 0, 32, 32, TileMode::VideoHandoff, 0, 0}, {});
    Tiles(test::TileFrame(test::HeaderFor(kPictureWidth, kPictureHeight, 2, 20, false), records));
    ASSERT_LT(TileDifference(Composed(), exact), 1.0) << "no video of the loan shown yet";

    // A slice the decoder takes and can make nothing of.
    const std::vector<uint8_t> undecodable = {0,    0,    0,    1,    0x41, 0x9A, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Video(undecodable, false, 20);
    EXPECT_LT(TileDifference(Composed(), exact), 1.0) << "a frame accepted is not yet shown";

    Video(KeyUnit(current, 20), true, 20);
    picture_.Compositor()->WaitForVideoPicture(test::kHangLimit, [] { return false; });
    EXPECT_LT(TileDifference(Composed(), current), 8.0) << "the loan's video is shown";
}

}  // namespace
}  // namespace velmor
