/*
 * Exercises VideoEncoder end to end with libx264 and libx265. BGRA pictures built here go in
 * through EncodeFrame. The Annex B access units that come out, plus any drained with PopNextAu or
 * after Flush, are split into NAL units and decoded by a test decoder. Each decoded picture is
 * then scored by PSNR against its source. Parameterised tests run once for H.264 and once for
 * HEVC. The other tests cover the state before Initialize, defaults, size checks,
 * re-initialisation, live bitrate changes, reuse of converted planes when the same owned buffer
 * repeats, and where the libraries' messages are written.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/logger.h"
#include "capture/video_encoder.h"
#include "capture/video_encoder_settings.h"
#include "protocol/annexb_units.h"
#include "tests/capture/encoded_video_decoder.h"
#include "tests/support/temp_dir.h"

namespace velmor {
namespace {

constexpr int64_t kFrameTicks = 166'667;  // 1/60 s in 100-ns units

// A tightly packed BGRA picture with four bytes a pixel, so View() passes width * 4 as the row
// stride.
struct SourcePicture {
    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> bgra;

    BgraPictureView View() const { return {bgra.data(), width, height, width * 4}; }
};

// Smooth diagonal gradients; phase moves them so consecutive pictures differ.
SourcePicture MakeGradient(uint32_t width, uint32_t height, uint32_t phase) {
    // The vector is sized width * height * 4 in size_t, so the product cannot overflow 32-bit
    // arithmetic.
    SourcePicture picture{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = picture.bgra.data() + (size_t{y} * width + x) * 4;
            // Blue runs from 20 up to 219 across the picture, and phase shifts it. At x = 0 with
            // phase 0 it is 20.
            p[0] = static_cast<uint8_t>((x + phase) * 200 / (width + phase) + 20);
            // Green runs from 10 up to 229 down the picture and does not depend on phase.
            p[1] = static_cast<uint8_t>(y * 220 / height + 10);
            // Red follows the diagonals and stays within 60 to 187: the sum modulo 256 is halved
            // (0 to 127) and then offset by 60.
            p[2] = static_cast<uint8_t>(((x + y) / 2 + phase) % 256 / 2 + 60);
            p[3] = 255;
        }
    }
    return picture;
}

// Blocks of random colour, new every picture: costly content that fills any budget.
SourcePicture MakeNoise(uint32_t width, uint32_t height, uint32_t seed) {
    // The fill with 255 sets every alpha byte, which the block loop below never writes.
    SourcePicture picture{width, height, std::vector<uint8_t>(size_t{width} * height * 4, 255)};
    // Multiplying by an odd constant is a bijection modulo 2^32, so every seed starts from its own
    // state and every call gets different noise.
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t by = 0; by < height; by += 4) {
        for (uint32_t bx = 0; bx < width; bx += 4) {
            // One linear congruential step per 4x4 block gives each block a new colour.
            state = state * 1664525u + 1013904223u;
            // std::min clips the last row and column of blocks when a side is not a multiple of 4.
            for (uint32_t y = by; y < std::min(by + 4, height); ++y) {
                for (uint32_t x = bx; x < std::min(bx + 4, width); ++x) {
                    // The first three bytes of the state become B, G and R. Alpha keeps the 255
                    // from the fill.
                    std::memcpy(picture.bgra.data() + (size_t{y} * width + x) * 4, &state, 3);
                }
            }
        }
    }
    return picture;
}

// One coded unit as the encoder returns it: its bytes, whether it is a keyframe, its presentation
// time and the generation the encoder pairs with it.
struct AccessUnit {
    std::vector<uint8_t> bytes;
    bool keyframe = false;
    int64_t pts = 0;
    uint64_t generation = 0;
};

// Encodes one picture and collects every unit that comes out for it.
std::vector<AccessUnit> Encode(VideoEncoder& encoder, const SourcePicture& picture, int64_t pts,
                               uint64_t generation, bool force = false) {
    std::vector<AccessUnit> units;
    AccessUnit unit;
    // When EncodeFrame returns false the list stays empty and the queue is not drained. When it
    // returns true, unit holds the first unit produced.
    if (encoder.EncodeFrame(picture.View(), pts, force, unit.bytes, unit.keyframe, &unit.pts,
                            generation, &unit.generation)) {
        units.push_back(unit);
        // Further units are drained in order. The same AccessUnit is reused, and each push_back
        // stores a copy of it.
        while (encoder.PopNextAu(unit.bytes, unit.keyframe, &unit.pts, &unit.generation)) {
            units.push_back(unit);
        }
    }
    return units;
}

struct NalInfo {
    uint8_t type;
    size_t startCodeLength;
};

// Walks the Annex B start codes of one access unit and records each NAL unit's type and the length
// of its start code (payloadStart minus start).
std::vector<NalInfo> NalsOf(const std::vector<uint8_t>& bytes, bool hevc) {
    const NalSyntax syntax = hevc ? NalSyntax::kHevc : NalSyntax::kH264;
    std::vector<NalInfo> nals;
    for (const AnnexBUnit& unit : FindAnnexBUnits(bytes.data(), bytes.size(), syntax)) {
        nals.push_back({NalUnitType(bytes.data(), bytes.size(), unit, syntax),
                        unit.payloadStart - unit.start});
    }
    return nals;
}

bool IsIdrType(uint8_t type, bool hevc) {
    // IDR NAL unit types: 19 and 20 in HEVC, 5 in H.264.
    return hevc ? (type == 19 || type == 20) : type == 5;
}

struct CodecCase {
    uint8_t codec;
    bool hevc;
    const char* name;
};

// Lets gtest print a parameter by its codec name instead of its raw bytes.
void PrintTo(const CodecCase& c, std::ostream* os) {
    *os << c.name;
}

// Codec ids 1 and 4 select H.264 and HEVC. DefaultsAndCodecMapping shows that ids 0, 2 and 3
// become 1.
constexpr CodecCase kCodecs[] = {{1, false, "H264"}, {4, true, "HEVC"}};

class VideoEncoderCodecTest : public ::testing::TestWithParam<CodecCase> {};

// The lambda names each instantiation after its codec, so failures read as .../H264 or .../HEVC.
INSTANTIATE_TEST_SUITE_P(Codecs, VideoEncoderCodecTest, ::testing::ValuesIn(kCodecs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(VideoEncoderCodecTest, EncodesDecodableAnnexBAccessUnits) {
    const CodecCase c = GetParam();
    const struct {
        uint32_t width;
        uint32_t height;
    } sizes[] = {{1280, 720}, {333, 199}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        VideoEncoder encoder;
        ASSERT_TRUE(encoder.Initialize(size.width, size.height, 60, 4'000'000, c.codec));
        EXPECT_EQ(encoder.Codec(), c.codec);
        EXPECT_EQ(encoder.NominalRange(), 2);
        test::EncodedVideoDecoder decoder(c.hevc);
        ASSERT_TRUE(decoder.Opened());

        for (uint32_t index = 0; index < 3; ++index) {
            const SourcePicture source = MakeGradient(size.width, size.height, index * 8);
            const auto units = Encode(encoder, source, index * kFrameTicks, index + 1);
            // The test requires each picture to come back from its own EncodeFrame call as exactly
            // one unit.
            ASSERT_EQ(units.size(), 1u) << "picture " << index;
            const AccessUnit& unit = units[0];
            EXPECT_EQ(unit.keyframe, index == 0);

            const auto nals = NalsOf(unit.bytes, c.hevc);
            ASSERT_FALSE(nals.empty());
            for (const NalInfo& nal : nals) {
                // Every NAL unit must start with a four-byte start code, never the three-byte
                // form.
                EXPECT_EQ(nal.startCodeLength, 4u) << "NAL type " << int(nal.type);
            }
            if (unit.keyframe) {
                const std::vector<uint8_t> expectedOrder =
                    c.hevc ? std::vector<uint8_t>{32, 33, 34} : std::vector<uint8_t>{7, 8};
                ASSERT_GT(nals.size(), expectedOrder.size());
                for (size_t i = 0; i < expectedOrder.size(); ++i) {
                    EXPECT_EQ(nals[i].type, expectedOrder[i]);
                }
                std::vector<uint8_t> header;
                ASSERT_TRUE(encoder.GetSequenceHeader(header));
                // The header cached by GetSequenceHeader must be a byte-for-byte prefix of the
                // keyframe.
                EXPECT_TRUE(std::equal(header.begin(), header.end(), unit.bytes.begin()))
                    << "the cached parameter sets open the keyframe";
            }

            const auto decoded = decoder.Decode(unit.bytes);
            ASSERT_TRUE(decoded.has_value()) << "picture " << index;
            // Odd sides round up to even: 333x199 decodes as 334x200, while 1280x720 is unchanged.
            EXPECT_EQ(decoded->width, int(size.width + (size.width & 1)));
            EXPECT_EQ(decoded->height, int(size.height + (size.height & 1)));
            // AVCOL_RANGE_JPEG is FFmpeg's full-range value, so the stream must signal full-range
            // samples.
            EXPECT_EQ(decoded->range, AVCOL_RANGE_JPEG);
            EXPECT_GT(test::PsnrBgr(source.bgra, size.width, size.height, *decoded), 35.0);
        }
    }
}

// A still screen's repeats hand the encoder the same captured buffer again: it codes them
// from the planes it already converted, and the pictures come out as a conversion of
// every picture gives them (an odd size, so the padded edge is kept too). HEVC's stream
// is the very same; libx264 is told what did not change, so its stream may differ.
TEST_P(VideoEncoderCodecTest, RepeatedPixelsAreCodedFromTheirConvertedPlanes) {
    const CodecCase c = GetParam();
    constexpr uint32_t kWidth = 333;
    constexpr uint32_t kHeight = 199;
    // Shared owners let the reusing encoder recognise that it is being handed a buffer it has
    // already converted.
    const auto a = std::make_shared<const SourcePicture>(MakeGradient(kWidth, kHeight, 0));
    const auto b = std::make_shared<const SourcePicture>(MakeGradient(kWidth, kHeight, 30));
    const auto other = std::make_shared<const SourcePicture>(MakeGradient(kWidth, kHeight, 90));
    const struct {
        std::shared_ptr<const SourcePicture> picture;
        bool force;
    } steps[] = {{a, false},     {b, false},     {b, false}, {b, true},
                 {other, false}, {other, false}, {a, false}};

    VideoEncoder reusing;
    VideoEncoder converting;
    ASSERT_TRUE(reusing.Initialize(kWidth, kHeight, 30, 2'000'000, c.codec));
    ASSERT_TRUE(converting.Initialize(kWidth, kHeight, 30, 2'000'000, c.codec));
    test::EncodedVideoDecoder reusingDecoder(c.hevc);
    test::EncodedVideoDecoder convertingDecoder(c.hevc);
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        // Presentation times are two frame ticks apart, so both encoders see the same timing.
        const int64_t pts = static_cast<int64_t>(i) * 2 * kFrameTicks;
        AccessUnit shared;
        const bool sharedDelivered = reusing.EncodeFrame(
            steps[i].picture->View(), pts, steps[i].force, shared.bytes, shared.keyframe,
            &shared.pts, i + 1, &shared.generation, steps[i].picture);
        // A fresh copy with no owner: always converted.
        const SourcePicture copy = *steps[i].picture;
        const auto plain = Encode(converting, copy, pts, i + 1, steps[i].force);
        ASSERT_TRUE(sharedDelivered);
        ASSERT_EQ(plain.size(), 1u);
        EXPECT_EQ(shared.keyframe, plain[0].keyframe);
        EXPECT_EQ(shared.generation, i + 1);
        // For HEVC the reused planes must give the very same bytes as a fresh conversion.
        if (c.hevc) {
            EXPECT_TRUE(shared.bytes == plain[0].bytes) << "the coded picture differs";
        }
        const auto reused = reusingDecoder.Decode(shared.bytes);
        const auto converted = convertingDecoder.Decode(plain[0].bytes);
        ASSERT_TRUE(reused && converted);
        // The reused picture may be at most 0.5 dB worse than the converted one.
        EXPECT_GT(test::PsnrBgr(steps[i].picture->bgra, kWidth, kHeight, *reused),
                  test::PsnrBgr(steps[i].picture->bgra, kWidth, kHeight, *converted) - 0.5);
    }
    // The converting encoder gets a fresh copy every step, so it converts all seven pictures.
    EXPECT_EQ(converting.PicturesConverted(), std::size(steps));
    // Reuse happens only while the owner stays the same. The forced keyframe at step 3 still uses
    // b's planes, so 7 steps give 4 conversions.
    EXPECT_EQ(reusing.PicturesConverted(), 4u) << "a, b, other and a again";
}

// Keystrokes: each picture differs from the last in a patch. libx264 is told which
// macroblocks did not change, and every decoded picture shows every patch so far, also
// after a picture without an owner (nothing to compare with: coded whole) and a repeat.
TEST(VideoEncoderTest, KeystrokesCodedFromWhatChangedDecodeToEveryPicture) {
    constexpr uint32_t kWidth = 320;
    constexpr uint32_t kHeight = 240;
    VideoEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(kWidth, kHeight, 30, 2'000'000, 1));
    test::EncodedVideoDecoder decoder(false);
    struct Patch {
        uint32_t x, y, side, colour;
    };
    const struct {
        std::optional<Patch> patch;
        bool owned;
    } steps[] = {{std::nullopt, true},
                 {Patch{16, 16, 24, 0xFF000000}, true},
                 {Patch{200, 120, 20, 0xFFFFFFFF}, true},
                 {std::nullopt, true},  // the same buffer again
                 {Patch{100, 200, 16, 0xFF2020E0}, false},
                 {Patch{260, 40, 30, 0xFFE02020}, true},
                 {Patch{16, 16, 24, 0xFF20E020}, true}};
    // current is passed as the owner, so an unchanged step hands the encoder the very same buffer.
    auto current = std::make_shared<SourcePicture>(MakeGradient(kWidth, kHeight, 5));
    std::vector<Patch> shown;
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        if (steps[i].patch) {
            // Copying before painting gives each changed picture a new owner, while the buffer the
            // encoder saw last keeps its old pixels.
            current = std::make_shared<SourcePicture>(*current);
            const Patch& p = *steps[i].patch;
            for (uint32_t y = p.y; y < p.y + p.side; ++y) {
                for (uint32_t x = p.x; x < p.x + p.side; ++x) {
                    std::memcpy(current->bgra.data() + (size_t(y) * kWidth + x) * 4, &p.colour, 4);
                }
            }
            // A patch drawn at a place already painted replaces the older one, so step 6 at 16,16
            // supersedes step 1 at the same corner.
            std::erase_if(shown, [&](const Patch& old) { return old.x == p.x && old.y == p.y; });
            shown.push_back(p);
        }
        AccessUnit unit;
        ASSERT_TRUE(encoder.EncodeFrame(current->View(), int64_t(i) * 2 * kFrameTicks, false,
                                        unit.bytes, unit.keyframe, &unit.pts, i + 1,
                                        &unit.generation, steps[i].owned ? current : nullptr));
        const auto decoded = decoder.Decode(unit.bytes);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_GT(test::PsnrBgr(current->bgra, kWidth, kHeight, *decoded), 30.0);
        for (const Patch& p : shown) {
            // The patch's middle, away from the coding's softened edges.
            const uint8_t* pixel =
                decoded->bgra.data() +
                (size_t(p.y + p.side / 2) * decoded->width + p.x + p.side / 2) * 4;
            for (int channel = 0; channel < 3; ++channel) {
                // Channel n is compared with byte n of the colour, counted from the low end, as
                // memcpy stored it, within 12 levels.
                EXPECT_NEAR(int(pixel[channel]), int((p.colour >> (8 * channel)) & 0xFF), 12)
                    << "patch at " << p.x << "," << p.y;
            }
        }
    }
    // Only the repeated buffer at step 3 skips conversion, so 7 steps give 6. The unowned step 4
    // is still converted.
    EXPECT_EQ(encoder.PicturesConverted(), std::size(steps) - 1);
}

// Every viewer that needs a keyframe asks for one, so H.264 codes one only when asked;
// HEVC keeps libx265's at least every four seconds.
TEST_P(VideoEncoderCodecTest, ForcedKeyframesArriveAsIdrAndOnlyHevcAddsOverdueOnes) {
    const CodecCase c = GetParam();
    VideoEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(320, 240, 60, 1'000'000, c.codec));
    const struct {
        int64_t pts;
        bool force;
        bool keyframe;
    } steps[] = {
        {0, false, true},
        {kFrameTicks, false, false},
        {2 * kFrameTicks, true, true},
        {3 * kFrameTicks, false, false},
        // A quiet screen: the next picture comes just under four seconds after the last
        // keyframe, then one at four seconds, and one a minute later.
        {2 * kFrameTicks + 39'999'999, false, false},
        {2 * kFrameTicks + 40'000'000, false, c.hevc},
        {2 * kFrameTicks + 640'000'000, false, c.hevc},
        {2 * kFrameTicks + 640'000'000 + kFrameTicks, true, true},
    };
    test::EncodedVideoDecoder decoder(c.hevc);
    uint32_t phase = 0;
    // Times are in 100-ns ticks: 40,000,000 is four seconds after the keyframe forced at 2 *
    // kFrameTicks, and 640,000,000 is a minute after that.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.pts);
        const auto units =
            Encode(encoder, MakeGradient(320, 240, phase += 4), step.pts, 7, step.force);
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(units[0].keyframe, step.keyframe);
        const auto nals = NalsOf(units[0].bytes, c.hevc);
        const bool hasIdr = std::any_of(nals.begin(), nals.end(), [&](const NalInfo& nal) {
            return IsIdrType(nal.type, c.hevc);
        });
        EXPECT_EQ(hasIdr, step.keyframe);
        if (step.keyframe) {
            // A keyframe must open with a parameter set NAL unit for its codec.
            EXPECT_TRUE(IsParameterSetType(nals.front().type,
                                           c.hevc ? NalSyntax::kHevc : NalSyntax::kH264));
        }
        EXPECT_TRUE(decoder.Decode(units[0].bytes).has_value());
    }
}

TEST_P(VideoEncoderCodecTest, GenerationsAndTimesComeBackWithTheirPictures) {
    const CodecCase c = GetParam();
    VideoEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(256, 144, 30, 2'000'000, c.codec));
    test::EncodedVideoDecoder decoder(c.hevc);
    std::vector<SourcePicture> sources;
    std::vector<AccessUnit> units;
    // Times a microsecond clock would round together: the first two are 100 ns apart.
    const int64_t times[] = {12'345'678, 12'345'679, 12'679'011, 13'012'345, 13'345'678};
    for (size_t i = 0; i < std::size(times); ++i) {
        sources.push_back(MakeGradient(256, 144, static_cast<uint32_t>(i) * 40));
        // A picture may yield no unit or several, so all units are collected in order instead of
        // one per call.
        for (auto& unit : Encode(encoder, sources.back(), times[i], 1000 + i)) {
            units.push_back(std::move(unit));
        }
    }
    // Flush followed by PopNextAu drains whatever the encoder still holds, so in the end there is
    // one unit per time.
    encoder.Flush();
    AccessUnit unit;
    while (encoder.PopNextAu(unit.bytes, unit.keyframe, &unit.pts, &unit.generation)) {
        units.push_back(unit);
    }
    ASSERT_EQ(units.size(), std::size(times));
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(units[i].pts, times[i]);
        ASSERT_EQ(units[i].generation, 1000 + i);
        const auto decoded = decoder.Decode(units[i].bytes);
        ASSERT_TRUE(decoded.has_value());
        // The generation, minus 1000, selects the source the unit must decode to.
        EXPECT_GT(test::PsnrBgr(sources[units[i].generation - 1000].bgra, 256, 144, *decoded),
                  35.0);
    }
    EXPECT_EQ(encoder.QueuedFrameCount(), 0u);
    // Every unit was paired by its exact time, even the two only one tick apart, and none fell
    // back to the oldest entry.
    EXPECT_EQ(encoder.GenerationMap().GetCounters().exactMatches, std::size(times));
    EXPECT_EQ(encoder.GenerationMap().GetCounters().fallbacks, 0u);
}

TEST(VideoEncoderTest, NothingWorksBeforeInitialize) {
    VideoEncoder encoder;
    const SourcePicture picture = MakeGradient(64, 64, 0);
    std::vector<uint8_t> out;
    bool keyframe = false;
    EXPECT_FALSE(encoder.IsReady());
    // Null output pointers are accepted here, and the call simply fails.
    EXPECT_FALSE(encoder.EncodeFrame(picture.View(), 0, false, out, keyframe, nullptr, 1, nullptr));
    EXPECT_FALSE(encoder.PopNextAu(out, keyframe, nullptr, nullptr));
    EXPECT_FALSE(encoder.SetBitrate(1'000'000));
    EXPECT_FALSE(encoder.ConsumeDropFlag());
    EXPECT_FALSE(encoder.GetSequenceHeader(out));
    EXPECT_EQ(encoder.QueuedFrameCount(), 0u);
    uint32_t rate = 0, mode = 7;
    // QueryRateControl succeeds before Initialize and reports 6,000,000 with mode 0.
    EXPECT_TRUE(encoder.QueryRateControl(rate, mode));
    EXPECT_EQ(rate, 6'000'000u);
    EXPECT_EQ(mode, 0u);
    // A zero width or height is refused, and the encoder stays not ready.
    EXPECT_FALSE(encoder.Initialize(0, 64, 60, 0, 1));
    EXPECT_FALSE(encoder.Initialize(64, 0, 60, 0, 1));
    EXPECT_FALSE(encoder.IsReady());
}

TEST(VideoEncoderTest, DefaultsAndCodecMapping) {
    const struct {
        uint32_t fps;
        uint32_t bitrate;
        uint8_t codec;
        uint32_t expectedFps;
        uint32_t expectedBitrate;
        uint8_t expectedCodec;
    } cases[] = {{0, 0, 0, 60, 2'500'000, 1},
                 {30, 1'000'000, 2, 30, 1'000'000, 1},
                 {15, 500'000, 3, 15, 500'000, 1},
                 {0, 0, 4, 60, 2'500'000, 4}};
    for (const auto& c : cases) {
        VideoEncoder encoder;
        ASSERT_TRUE(encoder.Initialize(64, 64, c.fps, c.bitrate, c.codec)) << int(c.codec);
        EXPECT_EQ(encoder.FrameRate(), c.expectedFps);
        EXPECT_EQ(encoder.Bitrate(), c.expectedBitrate);
        EXPECT_EQ(encoder.Codec(), c.expectedCodec);
    }
}

TEST(VideoEncoderTest, PictureOfAnotherSizeIsRefusedWithoutAMapEntry) {
    VideoEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(128, 96, 60, 1'000'000, 1));
    // Both the swapped size and a size one row short are refused. Neither produces a unit or
    // queues anything.
    EXPECT_TRUE(Encode(encoder, MakeGradient(96, 128, 0), 0, 1).empty());
    EXPECT_TRUE(Encode(encoder, MakeGradient(128, 95, 0), 0, 1).empty());
    EXPECT_EQ(encoder.QueuedFrameCount(), 0u);
    // Generation 1 and time 0 can be used again because the refused calls left no entry behind.
    EXPECT_EQ(Encode(encoder, MakeGradient(128, 96, 0), 0, 1).size(), 1u);
}

TEST(VideoEncoderTest, ReinitialisationSwitchesSizeAndCodecAndForgetsTheOldSession) {
    VideoEncoder encoder;
    ASSERT_TRUE(encoder.Initialize(320, 240, 60, 1'000'000, 1));
    ASSERT_EQ(Encode(encoder, MakeGradient(320, 240, 0), 0, 1).size(), 1u);
    std::vector<uint8_t> h264Header;
    ASSERT_TRUE(encoder.GetSequenceHeader(h264Header));

    // Re-initialises in place to HEVC at another size, without a new VideoEncoder object.
    ASSERT_TRUE(encoder.Initialize(352, 288, 60, 1'000'000, 4));
    std::vector<uint8_t> header;
    EXPECT_FALSE(encoder.GetSequenceHeader(header)) << "no keyframe in the new session yet";
    EXPECT_EQ(encoder.Codec(), 4);
    EXPECT_EQ(encoder.Width(), 352u);

    test::EncodedVideoDecoder hevc(true);
    const SourcePicture source = MakeGradient(352, 288, 3);
    const auto units = Encode(encoder, source, kFrameTicks, 2);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_TRUE(units[0].keyframe);
    EXPECT_EQ(units[0].generation, 2u);
    ASSERT_TRUE(encoder.GetSequenceHeader(header));
    std::vector<uint8_t> extracted;
    // The parameter sets extracted from the new session's first keyframe must equal the header it
    // caches.
    ASSERT_TRUE(
        VideoEncoder::ExtractVpsSpsPps(units[0].bytes.data(), units[0].bytes.size(), extracted));
    EXPECT_EQ(header, extracted);
    const auto decoded = hevc.Decode(units[0].bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 352);
    EXPECT_GT(test::PsnrBgr(source.bgra, 352, 288, *decoded), 35.0);

    // Back to the first size and codec: the parameter sets are those of a fresh session.
    ASSERT_TRUE(encoder.Initialize(320, 240, 60, 1'000'000, 1));
    ASSERT_EQ(Encode(encoder, MakeGradient(320, 240, 0), 0, 1).size(), 1u);
    ASSERT_TRUE(encoder.GetSequenceHeader(header));
    // A fresh H.264 session at the first size gives the same header bytes as the first session, so
    // nothing carries over from the HEVC session.
    EXPECT_EQ(header, h264Header);
}

// Mean of sizes[from, to). It needs to > from, or the division is by zero.
double MeanSize(const std::vector<size_t>& sizes, size_t from, size_t to) {
    double total = 0;
    for (size_t i = from; i < to; ++i) {
        total += double(sizes[i]);
    }
    return total / double(to - from);
}

TEST(VideoEncoderTest, BitrateChangeTakesEffectOnARunningH264Session) {
    VideoEncoder encoder;
    constexpr uint32_t kFps = 30;
    ASSERT_TRUE(encoder.Initialize(192, 128, kFps, 3'000'000, 1));
    // Time ticks per picture at 30 fps, so the presentation times advance at the real frame rate.
    constexpr int64_t kTicks = kVideoPtsPerSecond / kFps;
    std::vector<size_t> sizes;
    for (uint32_t i = 0; i < 60; ++i) {
        if (i == 20) {
            ASSERT_TRUE(encoder.SetBitrate(200'000));
            uint32_t rate = 0, mode = 1;
            encoder.QueryRateControl(rate, mode);
            EXPECT_EQ(rate, 200'000u);
        }
        const auto units = Encode(encoder, MakeNoise(192, 128, i), i * kTicks, i + 1);
        ASSERT_EQ(units.size(), 1u);
        sizes.push_back(units[0].bytes.size());
    }
    // The means leave out the opening keyframe (pictures 0 to 4) and the 20 pictures right after
    // the change made at picture 20.
    const double before = MeanSize(sizes, 5, 20);
    const double after = MeanSize(sizes, 40, 60);
    // 3 Mbit/s is 12,500 bytes a picture, 200 kbit/s about 830, less than this noise costs
    // at the encoder's highest quantiser (51): its pictures stay at that, about 2,500 bytes
    // (starved_video_rate_test.cpp shows why).
    EXPECT_LT(after * 4, before) << "before " << before << " after " << after;
    EXPECT_LT(after, 4000.0) << "before " << before << " after " << after;
}

TEST(VideoEncoderTest, HevcRefusesLiveBitrateChangeAndSaysSoOnce) {
    test::TempDir logs;
    // Restarting the logger into a temporary directory means the log read later holds only this
    // test's lines.
    common::Logger::Shutdown();
    common::Logger::Initialize(logs.Path().string(), "velmor");
    {
        VideoEncoder encoder;
        ASSERT_TRUE(encoder.Initialize(128, 128, 30, 1'000'000, 4));
        EXPECT_FALSE(encoder.SetBitrate(500'000));
        EXPECT_FALSE(encoder.SetBitrate(400'000));
        EXPECT_FALSE(encoder.SetBitrate(300'000));
        EXPECT_EQ(encoder.Bitrate(), 1'000'000u);
        EXPECT_EQ(Encode(encoder, MakeGradient(128, 128, 0), 0, 1).size(), 1u);
        // A zero bitrate after encoding is refused too, yet the warning must still appear only
        // once.
        EXPECT_FALSE(encoder.SetBitrate(0));
    }
    common::Logger::Shutdown();
    const std::string log = test::ReadFile(logs / "velmor.log");
    const std::string line = "libx265 cannot change the bitrate of a running session";
    const size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos);
    // Searching again from first + 1 must find nothing, so the warning appears exactly once across
    // all four refusals.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos);
    EXPECT_NE(log.find("libx265 software HEVC/H.265 encoder ready (hardware=false, 128x128"),
              std::string::npos);
}

// libx264 prints its statistics when an encoder closes; they belong in the log at debug
// level, not on the application's stderr.
TEST(VideoEncoderTest, LibraryMessagesGoToTheLogNotToStderr) {
    test::TempDir logs;
    common::Logger::Shutdown();
    common::Logger::Initialize(logs.Path().string(), "velmor");
    // Set here, not through VELMOR_VERBOSE_LOG: the process reads that once, at its first
    // log line, which an earlier test of the same process has written.
    common::Logger::SetLevel(common::LogLevel::kDebug);
    const auto stderrCopy = logs / "stderr.txt";
    // Saves the real stderr and opens a file that will stand in for it.
    const int saved = dup(STDERR_FILENO);
    const int redirected = open(stderrCopy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(redirected, 0);
    // From here on, anything written to descriptor 2, including libx264's own output, lands in the
    // file.
    dup2(redirected, STDERR_FILENO);
    {
        VideoEncoder encoder;
        EXPECT_TRUE(encoder.Initialize(128, 128, 30, 1'000'000, 1));
        for (int frame = 0; frame < 3; ++frame) {
            Encode(encoder, MakeGradient(128, 128, frame), frame, frame + 1);
        }
    }
    // Restores stderr before the checks and closes both spare descriptors.
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(redirected);
    common::Logger::Shutdown();
    const std::string log = test::ReadFile(logs / "velmor.log");
    // Library messages must appear in the log with the [X264] prefix, while the stderr copy holds
    // none.
    EXPECT_NE(log.find("[X264] "), std::string::npos) << log;
    EXPECT_EQ(test::ReadFile(stderrCopy).find("libx264"), std::string::npos);
}

}  // namespace
}  // namespace velmor
