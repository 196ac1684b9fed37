// The video plane at the lowest rate the bitrate adapter sets (a viewer a stall's lag
// behind): a full-size screen of moving noise with a frame counter in each of twelve
// regions, coded and decoded as a viewer does. Each picture, the key picture a viewer
// asks for once it caught up among them, must show every region's current number.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/video_bitrate_adapter.h"
#include "capture/video_encoder.h"
#include "capture/video_encoder_settings.h"
#include "capture/viewer_video_states.h"
#include "tests/capture/encoded_video_decoder.h"
#include "tests/net/counter_picture.h"

namespace velmor {
namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kScreenFps = 30;

// The rate the adapter turns to for a kWidth x kHeight picture while a viewer stays a
// stall's lag behind.
std::optional<uint32_t> StalledViewerRate() {
    VideoBitrateAdapter adapter;
    VideoBitrateAdapter::Path path;
    path.lag = ViewerVideoStates::kStallLag;
    path.width = kWidth;
    path.height = kHeight;
    constexpr int64_t kTurn = std::chrono::nanoseconds(std::chrono::milliseconds(500)).count();
    for (int64_t now = kTurn; now <= 20 * kTurn; now += kTurn) {
        VideoBitrateAdapter::Turn turn(adapter);
        if (!turn.Due(now))
            continue;
        if (const auto rate = turn.Decide(now, path))
            return rate;
    }
    return std::nullopt;
}

class CounterScreen {
  public:
    CounterScreen() {
        for (uint32_t row = 0; row < 64; ++row)
            noise_.push_back(test::NoiseRow(kWidth, row));
    }
    BgraPictureView Frame(uint32_t number) {
        test::PaintCounterPicture(pixels_.data(), kWidth, kHeight, number, noise_);
        return {reinterpret_cast<const uint8_t*>(pixels_.data()), kWidth, kHeight, kWidth * 4};
    }

  private:
    std::vector<std::vector<uint32_t>> noise_;
    std::vector<uint32_t> pixels_ = std::vector<uint32_t>(size_t{kWidth} * kHeight);
};

// What a decoded picture shows wrong: each region that cannot be read or shows another
// number than `number`.
std::string WrongRegions(const test::DecodedPicture& picture, uint32_t number) {
    const auto regions = test::ReadRegionCounters(picture.bgra.data(), uint32_t(picture.width),
                                                  uint32_t(picture.height),
                                                  size_t(picture.width) * 4, kWidth, kHeight);
    std::string wrong;
    for (size_t region = 0; region < regions.size(); ++region) {
        if (!regions[region])
            wrong += " region " + std::to_string(region) + " unreadable;";
        else if (*regions[region] != number)
            wrong += " region " + std::to_string(region) + " shows " +
                     std::to_string(*regions[region]) + ";";
    }
    return wrong;
}

// How often the encoder gets a picture: every one of the screen's, or one in six, as a
// viewer whose acknowledgements come slowly leaves it.
class StarvedVideoRateTest : public ::testing::TestWithParam<uint32_t> {};

INSTANTIATE_TEST_SUITE_P(Paces, StarvedVideoRateTest, ::testing::Values(30u, 5u),
                         [](const auto& info) { return std::to_string(info.param) + "PerSecond"; });

TEST_P(StarvedVideoRateTest, EveryPictureAndTheAskedKeyPictureShowTheCurrentCounters) {
    const uint32_t fps = GetParam();
    const std::optional<uint32_t> starved = StalledViewerRate();
    ASSERT_TRUE(starved);
    VideoEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(kWidth, kHeight, kScreenFps,
                                   VideoBitrateAdapter::kInitialBitrate, kVideoCodecH264));
    test::EncodedVideoDecoder decoder(false);
    ASSERT_TRUE(decoder.Opened());
    CounterScreen screen;
    // A second at the first rate, two at the starved one, the key picture, two more.
    const uint32_t starvedFrom = fps;
    const uint32_t keyAt = starvedFrom + 2 * fps;
    const uint32_t pictures = keyAt + 2 * fps;
    const int64_t ticks = kVideoPtsPerSecond / fps;
    for (uint32_t i = 0; i < pictures; ++i) {
        if (i == starvedFrom) {
            ASSERT_TRUE(encoder.SetBitrate(*starved));
        }
        const uint32_t number = 1 + i * (kScreenFps / fps);
        std::vector<uint8_t> unit;
        bool keyframe = false;
        int64_t pts = 0;
        uint64_t generation = 0;
        ASSERT_TRUE(encoder.EncodeFrame(screen.Frame(number), i * ticks, i == keyAt, unit, keyframe,
                                        &pts, number, &generation));
        EXPECT_EQ(keyframe, i == 0 || i == keyAt) << "picture " << i;
        const auto picture = decoder.Decode(unit);
        ASSERT_TRUE(picture) << "picture " << i;
        EXPECT_EQ(WrongRegions(*picture, number), "")
            << "picture " << i << (keyframe ? " (key picture)" : "") << " of " << unit.size()
            << " bytes at " << *starved << " bit/s";
    }
}

}  // namespace
}  // namespace velmor
