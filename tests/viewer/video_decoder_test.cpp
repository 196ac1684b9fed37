#include "viewer/video_decoder.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "capture/video_encoder.h"
#include "platform/clock.h"
#include "tests/support/hang_limit.h"
#include "tests/viewer/viewer_fixtures.h"

namespace velmor {
namespace {

using test::Picture;

constexpr uint32_t kDecoderWidth = 256;
constexpr uint32_t kDecoderHeight = 144;

Picture Gradient(uint32_t phase) {
    Picture picture(kDecoderWidth, kDecoderHeight);
    for (uint32_t y = 0; y < kDecoderHeight; ++y) {
        for (uint32_t x = 0; x < kDecoderWidth; ++x) {
            uint8_t* p = picture.At(x, y);
            p[0] = uint8_t(x + phase);
            p[1] = uint8_t(y * 2 + phase);
            p[2] = uint8_t((x + y) / 2);
            p[3] = 255;
        }
    }
    return picture;
}

double MeanAbsoluteError(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (i % 4 != 3) {
            sum += std::abs(int(a[i]) - int(b[i]));
            ++count;
        }
    }
    return count == 0 ? 255 : sum / double(count);
}

struct Unit {
    std::vector<uint8_t> bytes;
    bool keyframe = false;
    uint64_t generation = 0;
};

// Encodes the pictures with the host's video encoder; generations start at `first`.
std::vector<Unit> EncodeAll(VideoEncoder& encoder, const std::vector<Picture>& pictures,
                            uint64_t first) {
    std::vector<Unit> units;
    Unit unit;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const BgraPictureView view{pictures[i].pixels.data(), kDecoderWidth, kDecoderHeight,
                                   kDecoderWidth * 4};
        if (encoder.EncodeFrame(view, int64_t(i) * 166'667, false, unit.bytes, unit.keyframe,
                                nullptr, first + i, &unit.generation)) {
            units.push_back(unit);
        }
        while (encoder.PopNextAu(unit.bytes, unit.keyframe, nullptr, &unit.generation)) {
            units.push_back(unit);
        }
    }
    encoder.Flush();
    while (encoder.PopNextAu(unit.bytes, unit.keyframe, nullptr, &unit.generation)) {
        units.push_back(unit);
    }
    return units;
}

// `count` gradients `step` apart, encoded as H.264 from generation 1, with the stream's
// parameter sets.
struct Clip {
    std::vector<Unit> units;
    std::vector<uint8_t> parameterSets;
};
Clip GradientClip(uint32_t count, uint32_t step) {
    VideoEncoder encoder;
    Clip clip;
    if (!encoder.Initialize(kDecoderWidth, kDecoderHeight, 30, 3'000'000, 1))
        return clip;
    std::vector<Picture> pictures;
    for (uint32_t i = 0; i < count; ++i)
        pictures.push_back(Gradient(i * step));
    clip.units = EncodeAll(encoder, pictures, 1);
    if (!encoder.GetSequenceHeader(clip.parameterSets))
        clip.units.clear();
    return clip;
}

class VideoDecoderCodecTest : public testing::TestWithParam<uint8_t> {};

TEST_P(VideoDecoderCodecTest, HostAccessUnitsDecodeWithTheirGenerations) {
    const uint8_t codec = GetParam();
    VideoEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(kDecoderWidth, kDecoderHeight, 30, 3'000'000, codec));
    std::vector<Picture> pictures;
    for (uint32_t i = 0; i < 6; ++i) {
        pictures.push_back(Gradient(i * 30));
    }
    const std::vector<Unit> units = EncodeAll(encoder, pictures, 5000);
    ASSERT_EQ(units.size(), pictures.size());
    std::vector<uint8_t> parameterSets;
    ASSERT_TRUE(encoder.GetSequenceHeader(parameterSets));

    ViewerLogRates logRates;
    VideoDecoder decoder(logRates);
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> decoded;
    // Pictures come in order on the decoder's own thread, never the caller's.
    const std::thread::id caller = std::this_thread::get_id();
    decoder.SetFrameSink([&](const uint8_t* bgra, uint32_t w, uint32_t h, uint64_t generation) {
        EXPECT_NE(std::this_thread::get_id(), caller);
        ASSERT_EQ(w, kDecoderWidth);
        ASSERT_EQ(h, kDecoderHeight);
        decoded.emplace_back(generation, std::vector<uint8_t>(bgra, bgra + size_t{w} * h * 4));
    });
    ASSERT_TRUE(decoder.Configure(codec, parameterSets.data(), parameterSets.size(), kDecoderWidth,
                                  kDecoderHeight, 1));
    // Parameter sets alone are accepted without a picture.
    EXPECT_TRUE(decoder.Decode(parameterSets.data(), parameterSets.size(), false, 1));
    // Each unit is decoded before the next comes, so every picture is delivered.
    for (const Unit& unit : units) {
        EXPECT_TRUE(
            decoder.Decode(unit.bytes.data(), unit.bytes.size(), unit.keyframe, unit.generation));
        ASSERT_TRUE(decoder.WaitUntilDecoded(test::kHangLimit));
    }
    ASSERT_EQ(decoded.size(), pictures.size());
    EXPECT_EQ(decoder.FramesDecoded(), pictures.size());
    EXPECT_EQ(decoder.DecodeErrors(), 0u);
    for (size_t i = 0; i < decoded.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(decoded[i].first, 5000 + i);
        EXPECT_LT(MeanAbsoluteError(decoded[i].second, pictures[i].pixels), 4.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoDecoderCodecTest,
                         testing::Values(VideoDecoder::kCodecH264, VideoDecoder::kCodecHevc));

// A decoder destroyed with units still waiting stops its thread: no picture reaches the
// sink afterwards, and what was delivered came in order.
TEST(VideoDecoder, TeardownWithUnitsWaitingJoinsTheDecodeThread) {
    const Clip clip = GradientClip(12, 20);
    ASSERT_FALSE(clip.units.empty());
    const std::vector<Unit>& units = clip.units;
    const std::vector<uint8_t>& parameterSets = clip.parameterSets;
    auto generations = std::make_shared<std::vector<uint64_t>>();
    {
        ViewerLogRates logRates;
        VideoDecoder decoder(logRates);
        decoder.SetFrameSink([generations](const uint8_t*, uint32_t, uint32_t, uint64_t g) {
            generations->push_back(g);
        });
        ASSERT_TRUE(decoder.Configure(1, parameterSets.data(), parameterSets.size(), kDecoderWidth,
                                      kDecoderHeight, 1));
        for (const Unit& unit : units) {
            decoder.Decode(unit.bytes.data(), unit.bytes.size(), unit.keyframe, unit.generation);
        }
    }
    const std::vector<uint64_t> delivered = *generations;
    EXPECT_LE(delivered.size(), units.size());
    EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end()));
    EXPECT_EQ(std::adjacent_find(delivered.begin(), delivered.end()), delivered.end());
}

// The decode thread delivers the first unit's picture, which holds it until every later
// unit waits, meanwhile `heldMs` pass on a clock that only moves when told; the
// generations of the pictures delivered once it is let go.
std::vector<uint64_t> DeliveredWithUnitsWaiting(int64_t heldMs) {
    const Clip clip = GradientClip(6, 40);
    EXPECT_FALSE(clip.units.empty());
    if (clip.units.empty())
        return {};
    platform::ManualClock clock;
    const platform::ScopedClockOverride useClock(clock);
    ViewerLogRates logRates;
    VideoDecoder decoder(logRates);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint64_t> delivered;
    bool held = true;
    decoder.SetFrameSink([&](const uint8_t*, uint32_t, uint32_t, uint64_t generation) {
        std::unique_lock lock(mutex);
        delivered.push_back(generation);
        changed.notify_all();
        changed.wait_for(lock, test::kHangLimit, [&] { return !held; });
    });
    EXPECT_TRUE(decoder.Configure(1, clip.parameterSets.data(), clip.parameterSets.size(),
                                  kDecoderWidth, kDecoderHeight, 1));
    EXPECT_TRUE(decoder.Decode(clip.units[0].bytes.data(), clip.units[0].bytes.size(), true, 1));
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, test::kHangLimit, [&] { return !delivered.empty(); }));
    }
    for (size_t i = 1; i < clip.units.size(); ++i) {
        EXPECT_TRUE(decoder.Decode(clip.units[i].bytes.data(), clip.units[i].bytes.size(),
                                   clip.units[i].keyframe, clip.units[i].generation));
    }
    clock.AdvanceMs(heldMs);
    {
        std::lock_guard lock(mutex);
        held = false;
    }
    changed.notify_all();
    EXPECT_TRUE(decoder.WaitUntilDecoded(test::kHangLimit));
    EXPECT_EQ(decoder.FramesDecoded(), clip.units.size());
    std::lock_guard lock(mutex);
    return delivered;
}

// A decoder that never drains its units (a viewer held to a sliver of a core) still
// shows a picture every half second, so its video plane is never seconds old beside the
// exact tiles; within the half second only the newest picture is delivered.
TEST(VideoDecoder, APictureComesEveryHalfSecondWhileLaterUnitsKeepWaiting) {
    const struct {
        int64_t heldMs;
        std::vector<uint64_t> delivered;
    } cases[] = {
        {499, {1, 6}},
        {500, {1, 2, 6}},
        {2000, {1, 2, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heldMs);
        EXPECT_EQ(DeliveredWithUnitsWaiting(c.heldMs), c.delivered);
    }
}

// A picture decoded while a later unit already waits is replaced before anyone could see
// it: a viewer short of CPU converts and copies none of those, and the newest comes.
TEST(VideoDecoder, APictureDecodedWhileALaterUnitWaitsIsNotDelivered) {
    EXPECT_EQ(DeliveredWithUnitsWaiting(0), (std::vector<uint64_t>{1, 6}));
}

TEST(VideoDecoder, RefusesUnknownCodecsAndReportsEveryCodecAsSoftware) {
    ViewerLogRates logRates;
    VideoDecoder decoder(logRates);
    EXPECT_FALSE(decoder.Configure(2, nullptr, 0, 64, 64, 1));
    EXPECT_FALSE(VideoDecoder::SupportsHardwareCodec(1));
    EXPECT_FALSE(VideoDecoder::SupportsHardwareCodec(4));
    // Without parameter sets nothing can be decoded yet.
    const uint8_t slice[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
    EXPECT_TRUE(decoder.Configure(1, nullptr, 0, 64, 64, 1));
    EXPECT_FALSE(decoder.Decode(slice, sizeof slice, true, 1));
    EXPECT_FALSE(decoder.Decode(slice, 3, true, 1));
}

// Video pictures go through the compositor with the tile decoder's exact overlay: tiles
// handed to video show the decoded picture, the others keep their exact pixels.
TEST(VideoDecoder, DecodedVideoIsCompositedUnderExactTilesByOwnership) {
    for (const uint8_t codec : {VideoDecoder::kCodecH264, VideoDecoder::kCodecHevc}) {
        SCOPED_TRACE(int(codec));
        test::RecordingSession session;
        ViewerDecodeSession tiles(&session);
        ViewerLogRates logRates;
        VideoDecoder video(logRates);
        std::vector<uint8_t> lastVideo;
        video.SetFrameSink([&](const uint8_t* bgra, uint32_t w, uint32_t h, uint64_t generation) {
            lastVideo.assign(bgra, bgra + size_t{w} * h * 4);
            session.compositor.UploadVideoFrameBgra(w, h, bgra, w * 4, generation);
        });
        const Picture desktop = test::NoisePicture(kDecoderWidth, kDecoderHeight, 3);
        test::Feed(tiles, test::WholeKeyframe(desktop, 1, 1));

        VideoEncoder encoder;
        ASSERT_TRUE(encoder.Initialize(kDecoderWidth, kDecoderHeight, 30, 3'000'000, codec));
        std::vector<Picture> pictures;
        for (uint32_t i = 0; i < 4; ++i) {
            pictures.push_back(Gradient(i * 50));
        }
        const std::vector<Unit> units = EncodeAll(encoder, pictures, 10);
        std::vector<uint8_t> parameterSets;
        ASSERT_TRUE(encoder.GetSequenceHeader(parameterSets));
        ASSERT_TRUE(video.Configure(codec, parameterSets.data(), parameterSets.size(),
                                    kDecoderWidth, kDecoderHeight, 1));

        auto play = [&](const Unit& unit) {
            ASSERT_TRUE(
                video.Decode(unit.bytes.data(), unit.bytes.size(), unit.keyframe, unit.generation));
            ASSERT_TRUE(video.WaitUntilDecoded(test::kHangLimit));
            tiles.NotePresentedVideoGeneration(uint32_t(unit.generation));
        };
        play(units[0]);
        play(units[1]);
        // Tile (0,0) goes to the video plane from generation 12; tile (1,0) gets new exact
        // pixels at the same generation.
        Picture expected = desktop;
        const Picture fresh = test::NoisePicture(32, 32, 4);
        std::vector<uint8_t> records;
        AppendTileRecord(records, {0, 0, 32, 32, TileMode::VideoHandoff, 0, 0}, {});
        AppendTileRecord(records, {32, 0, 32, 32, TileMode::Raw, 0, 0}, fresh.pixels);
        expected.Paste(32, 0, 32, 32, fresh.pixels.data());
        test::Feed(
            tiles,
            test::TileFrame(test::HeaderFor(kDecoderWidth, kDecoderHeight, 2, 12, false), records));
        play(units[2]);
        play(units[3]);

        uint32_t w = 0, h = 0;
        const std::vector<uint8_t> composed = session.compositor.ComposedCopy(w, h);
        Picture videoTile(kDecoderWidth, kDecoderHeight);
        videoTile.pixels = lastVideo;
        expected.Paste(0, 0, 32, 32, videoTile.Crop(0, 0, 32, 32).data());
        EXPECT_EQ(test::DifferingBytes(composed, expected.pixels), 0u);
        // The presenter hands over the newest posted picture.
        EXPECT_TRUE(session.compositor.PresentLatestFrame());
        EXPECT_EQ(session.presented, composed);
    }
}

}  // namespace
}  // namespace velmor
