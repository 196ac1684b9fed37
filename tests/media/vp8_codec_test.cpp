/*
 * Tests VP8 encoder and decoder wrappers: a round trip's picture quality, where keyframes fall,
 * reading a keyframe's declared size, errors from codecs that are not initialised, quantizer and
 * bitrate changes on a running encoder, decoder refusal of wrong-size and garbage input, and the
 * decoder's thread count. Source pictures come from GradientPicture, and the Encode helper turns
 * each encoder result into an owned byte vector, reporting the keyframe flag on request. Failures
 * are checked through the codecs' Result values and their error code and category.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "media/vp8_decoder.h"
#include "media/vp8_encoder.h"
#include "media/vp8_stream_info.h"
#include "tests/media/synthetic_pictures.h"

namespace velmor::codec {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// 320 x 240 at 1000 kbps with two threads by default; the uninitialised test reuses it at 16 x 16.
Vp8EncoderConfig CameraConfig(int width = kWidth, int height = kHeight) {
    Vp8EncoderConfig config;
    config.width = width;
    config.height = height;
    config.bitrateKbps = 1000;
    config.cpuUsed = 4;
    config.threads = 2;
    return config;
}

std::vector<uint8_t> Encode(Vp8VideoEncoder& encoder, const std::vector<uint8_t>& picture,
                            int width, bool forceKeyframe = false, bool* keyframe = nullptr) {
    // Rows are packed tightly, so the stride is width x 4 bytes.
    auto frame = encoder.EncodeRgba(picture.data(), width * 4, forceKeyframe);
    EXPECT_TRUE(frame);
    if (!frame) {
        // An empty vector stands for a failed encode; EXPECT_TRUE above has already recorded the
        // failure.
        return {};
    }
    if (keyframe) {
        *keyframe = frame->keyframe;
    }
    return {frame->bytes.begin(), frame->bytes.end()};
}

TEST(Vp8CodecTest, RoundTripKeepsCameraPicturesCloseToTheSource) {
    Vp8VideoEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(CameraConfig()));
    Vp8VideoDecoder decoder;
    ASSERT_TRUE(decoder.Initialize(kWidth, kHeight, 2));

    // One 320 x 240 x 4 = 307200 byte buffer is reused for every decoded frame.
    std::vector<uint8_t> decoded(kWidth * kHeight * 4);
    for (int frame = 0; frame < 30; ++frame) {
        const auto source = test::GradientPicture(kWidth, kHeight, frame);
        bool keyframe = false;
        const auto bytes = Encode(encoder, source, kWidth, false, &keyframe);
        ASSERT_FALSE(bytes.empty()) << frame;
        // Without forcing or a request, only frame 0 of the 30 may be a keyframe.
        EXPECT_EQ(keyframe, frame == 0) << "only the first frame is a keyframe unless asked";
        ASSERT_TRUE(decoder.DecodeToRgba(bytes.data(), bytes.size(), decoded.data(), kWidth * 4,
                                         kWidth, kHeight))
            << frame;
        // Loose enough for any libvpx release, tight enough to catch a wrong colour
        // range, swapped channels or a shifted picture.
        EXPECT_GT(test::PsnrBgr(source, decoded), 30.0) << frame;
        // Alpha is every fourth byte starting at index 3, and the decoder must set it to opaque.
        for (size_t i = 3; i < decoded.size(); i += 4) {
            ASSERT_EQ(decoded[i], 0xFF);
        }
    }
}

TEST(Vp8CodecTest, KeyframesComeAfterInitializeAndWhenForcedOrRequested) {
    Vp8VideoEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(CameraConfig()));
    const auto picture = test::GradientPicture(kWidth, kHeight, 0);
    bool keyframe = false;
    // The first encode after Initialize is a keyframe and the second an inter frame.
    Encode(encoder, picture, kWidth, false, &keyframe);
    EXPECT_TRUE(keyframe);
    Encode(encoder, picture, kWidth, false, &keyframe);
    EXPECT_FALSE(keyframe);
    Encode(encoder, picture, kWidth, true, &keyframe);
    EXPECT_TRUE(keyframe);
    // A request affects the next encode even though that call does not force a keyframe.
    encoder.RequestKeyframe();
    Encode(encoder, picture, kWidth, false, &keyframe);
    EXPECT_TRUE(keyframe);
    // Initializing again restarts the stream, so its first frame is a keyframe once more.
    ASSERT_TRUE(encoder.Initialize(CameraConfig()));
    Encode(encoder, picture, kWidth, false, &keyframe);
    EXPECT_TRUE(keyframe);
}

TEST(Vp8CodecTest, KeyframeDeclaresItsSizeAndInterFramesDeclareNone) {
    Vp8VideoEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(CameraConfig()));
    const auto key = Encode(encoder, test::GradientPicture(kWidth, kHeight, 0), kWidth);
    const auto inter = Encode(encoder, test::GradientPicture(kWidth, kHeight, 1), kWidth);
    // The keyframe header must declare exactly 320 x 240.
    const auto size = PeekVp8KeyframeSize(key.data(), key.size());
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, kWidth);
    EXPECT_EQ(size->height, kHeight);
    EXPECT_FALSE(PeekVp8KeyframeSize(inter.data(), inter.size()));
    const uint8_t garbage[16] = {0x10, 0x02, 0x00, 0x9d, 0x01, 0x2b};
    // Arbitrary bytes must not be taken for a keyframe header, nor may a null pointer with a
    // nonzero length.
    EXPECT_FALSE(PeekVp8KeyframeSize(garbage, sizeof(garbage)));
    EXPECT_FALSE(PeekVp8KeyframeSize(nullptr, 10));
}

TEST(Vp8CodecTest, UninitialisedCodecsRefuseWithNotInitialised) {
    Vp8VideoEncoder encoder;
    const auto picture = test::GradientPicture(16, 16, 0);
    const struct {
        const char* name;
        // The calls run while the array is built, before any Initialize, so each result is the
        // not-initialised error.
        common::Result<void> result;
    } cases[] = {
        {"quantizer", encoder.SetQuantizer(20)},
        {"bitrate", encoder.SetBitrate(500)},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result) << c.name;
        EXPECT_EQ(c.result.error().code, common::ErrorCode::kNotInitialized) << c.name;
        EXPECT_EQ(c.result.error().category, common::ErrorCategory::kCodec) << c.name;
    }
    // 64 is the row stride of a 16-pixel-wide picture.
    auto encoded = encoder.EncodeRgba(picture.data(), 64, false);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().code, common::ErrorCode::kNotInitialized);

    ASSERT_TRUE(encoder.Initialize(CameraConfig(16, 16)));
    // Reset returns the encoder to the uninitialised state, so encoding fails again.
    encoder.Reset();
    EXPECT_FALSE(encoder.EncodeRgba(picture.data(), 64, false));

    Vp8VideoDecoder decoder;
    uint8_t out[4];
    // A decoder that was never initialised refuses whatever it is given, here with a 1 x 1 output
    // and a 4-byte stride.
    auto decoded = decoder.DecodeToRgba(picture.data(), 16, out, 4, 1, 1);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().code, common::ErrorCode::kNotInitialized);
}

TEST(Vp8CodecTest, QuantizerAndBitrateApplyToARunningEncoder) {
    Vp8VideoEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(CameraConfig()));
    // All five values, 200 included, are accepted by a running encoder.
    for (int q : {0, 1, 30, 63, 200}) {
        EXPECT_TRUE(encoder.SetQuantizer(q)) << q;
    }
    EXPECT_TRUE(encoder.SetBitrate(0));
    EXPECT_TRUE(encoder.SetBitrate(250));
    // After these changes the encoder still produces a frame.
    EXPECT_FALSE(Encode(encoder, test::GradientPicture(kWidth, kHeight, 0), kWidth).empty());
}

TEST(Vp8CodecTest, DecoderRefusesGarbageAndPicturesOfAnotherSize) {
    Vp8VideoEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(CameraConfig()));
    const auto key = Encode(encoder, test::GradientPicture(kWidth, kHeight, 0), kWidth);

    Vp8VideoDecoder decoder;
    // The decoder is set for 160 x 120 while the keyframe is 320 x 240.
    ASSERT_TRUE(decoder.Initialize(kWidth / 2, kHeight / 2, 2));
    // The buffer holds the announced, smaller size only: a decoder that trusted the
    // announcement would write past it (ASan), one that trusted the stream would
    // hand back a cropped picture.
    std::vector<uint8_t> small(kWidth / 2 * kHeight / 2 * 4);
    // The stride kWidth * 2 = 640 equals 160 x 4, one row of the small buffer, so only the
    // mismatch in size can make this fail.
    auto mismatch = decoder.DecodeToRgba(key.data(), key.size(), small.data(), kWidth * 2,
                                         kWidth / 2, kHeight / 2);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().code, common::ErrorCode::kDecodeFailed);

    Vp8VideoDecoder fresh;
    ASSERT_TRUE(fresh.Initialize(kWidth, kHeight, 2));
    std::vector<uint8_t> garbage(200, 0x5A);
    std::vector<uint8_t> out(kWidth * kHeight * 4);
    // A fresh decoder of the right size must still refuse 200 bytes that are not VP8.
    auto bad =
        fresh.DecodeToRgba(garbage.data(), garbage.size(), out.data(), kWidth * 4, kWidth, kHeight);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, common::ErrorCode::kDecodeFailed);
}

TEST(Vp8CodecTest, DecoderThreadCountIsCappedAndDefaultsToTheHardware) {
    // hardware_concurrency may return 0, and clamping to 2..8 turns that into 2.
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    const struct {
        int asked;
        int inForce;
    } cases[] = {
        {0, std::clamp(hardware, 2, 8)}, {1, 1}, {4, 4}, {8, 8}, {12, 8},
    };
    for (const auto& c : cases) {
        Vp8VideoDecoder decoder;
        ASSERT_TRUE(decoder.Initialize(64, 64, c.asked));
        EXPECT_EQ(decoder.Threads(), c.inForce) << c.asked;
    }
    // The shared default follows the same clamp as a decoder asked for 0 threads.
    EXPECT_EQ(DefaultCodecThreads(), std::clamp(hardware, 2, 8));
}

}  // namespace
}  // namespace velmor::codec
