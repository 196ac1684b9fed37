/*
 * Tests AudioEngine, which codes 16-bit PCM with Opus and decodes it back. Initialize checks a
 * format and keeps the one already set when it refuses a new one. EncodeFrame numbers packets from
 * 1 after each Initialize and copies the frame's capture time, while DecodePacket and DecodeLost
 * turn packets, or a gap, back into PCM. Calls made before Initialize fail with kNotInitialized,
 * and a separate playback queue holds packets up to a fixed count, dropping the oldest.
 */
#include "media/audio/audio_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/support/audio_signals.h"

namespace velmor::audio {
namespace {

// This is 48 kHz stereo at 64000 bit/s in 20 ms frames, so each frame is 960 samples per channel.
AudioConfig Stereo20() {
    return AudioConfig{48000, 2, 64000, 20, true, ""};
}

// Samples per channel are the whole count divided by channels, rounded down: 1919 samples in mono
// give 1919, and 1920 in stereo give 960.
AudioFrame FrameOf(std::vector<int16_t> pcm, uint16_t channels, uint64_t timeUs = 0) {
    const auto perChannel = static_cast<uint32_t>(pcm.size() / channels);
    return AudioFrame{48000, channels, perChannel, std::move(pcm), timeUs};
}

// Signal-to-noise of `decoded` against `original` (mono), at the codec delay that
// fits best.
double SnrDb(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded) {
    double best = -100;
    // The decoder's output lags its input, so every lag from 0 to 999 samples is tried and the
    // best ratio is kept.
    for (size_t lag = 0; lag < 1000; ++lag) {
        double signal = 0, noise = 0;
        // Sums run from sample 2000 to wherever either signal ends at this lag; a lag with no
        // noise at all leaves best unchanged.
        for (size_t i = 2000; i + lag < decoded.size() && i < original.size(); ++i) {
            const double d = decoded[i + lag] - original[i];
            signal += static_cast<double>(original[i]) * original[i];
            noise += d * d;
        }
        if (noise > 0)
            best = std::max(best, 10 * std::log10(signal / noise));
    }
    return best;
}

TEST(AudioEngine, RefusesFormatsOpusCannotCodeAndKeepsTheOldOne) {
    struct Case {
        uint32_t rate;
        uint16_t channels;
        uint32_t durationMs;
        const char* message;
    };
    const Case cases[] = {
        {44100, 2, 20, "Opus supports 8/12/16/24/48 kHz only"},
        {48000, 3, 20, "Opus supports 1 or 2 channels only"},
        {48000, 2, 25, "Opus frame duration must be 5/10/20/40/60 ms"},
        // The rate is checked first.
        {44100, 3, 25, "Opus supports 8/12/16/24/48 kHz only"},
    };
    AudioEngine engine;
    ASSERT_TRUE(engine.Initialize(Stereo20()));
    for (const auto& c : cases) {
        auto refused =
            engine.Initialize(AudioConfig{c.rate, c.channels, 64000, c.durationMs, true, ""});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, common::ErrorCode::kInvalidArgument);
        EXPECT_EQ(refused.error().message, c.message);
        // Each refusal leaves the stereo 20 ms format in place, so a 960-sample stereo frame still
        // encodes.
        auto packet = engine.EncodeFrame(FrameOf(test::Sine(440, 960, 2), 2));
        EXPECT_TRUE(packet) << c.message;
    }
}

TEST(AudioEngine, RoundTripKeepsTheSignalAndNumbersPacketsPerInitialize) {
    AudioEngine engine;
    ASSERT_TRUE(engine.Initialize(Stereo20()));
    std::vector<int16_t> original, decoded;
    for (uint32_t n = 0; n < 50; ++n) {
        // The phase advances 960 samples per frame, so the fifty frames join into one unbroken
        // tone.
        auto pcm = test::Sine(1000, 960, 2, 12000, uint64_t{n} * 960);
        auto firstChannel = test::FirstChannel(pcm, 2);
        original.insert(original.end(), firstChannel.begin(), firstChannel.end());
        auto packet = engine.EncodeFrame(FrameOf(std::move(pcm), 2, 1000 + n));
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->sequence, n + 1);
        EXPECT_EQ(packet->timestampUs, 1000 + n);
        auto frame = engine.DecodePacket(*packet);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->samplesPerChannel, 960u);
        auto out = test::FirstChannel(frame->pcm, 2);
        decoded.insert(decoded.end(), out.begin(), out.end());
    }
    EXPECT_GT(SnrDb(original, decoded), 15.0);

    ASSERT_TRUE(engine.Initialize(Stereo20()));
    auto again = engine.EncodeFrame(FrameOf(test::Sine(1000, 960, 2), 2));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sequence, 1u);
}

TEST(AudioEngine, ConcealmentContinuesTheToneAcrossALostPacket) {
    AudioEngine engine;
    ASSERT_TRUE(engine.Initialize(Stereo20()));
    // Twenty frames of tone give the decoder a history to extend when a packet goes missing.
    for (uint32_t n = 0; n < 20; ++n) {
        auto packet = engine.EncodeFrame(FrameOf(test::Sine(1000, 960, 2, 12000, n * 960), 2));
        ASSERT_TRUE(packet);
        ASSERT_TRUE(engine.DecodePacket(*packet));
    }
    auto concealed = engine.DecodeLost();
    ASSERT_TRUE(concealed);
    EXPECT_EQ(concealed->samplesPerChannel, 960u);
    EXPECT_EQ(concealed->captureTimeUs, 0u);
    // The gap is filled with the tone it replaces, not silence.
    EXPECT_TRUE(test::ToneAt(test::FirstChannel(concealed->pcm, 2), 1000));
}

TEST(AudioEngine, ReportsCallerAndCodecErrorsAndStaysUsable) {
    AudioEngine engine;
    EXPECT_EQ(engine.SetBitrate(32000).error().code, common::ErrorCode::kNotInitialized);
    EXPECT_EQ(engine.EncodeFrame(FrameOf(test::Sine(1000, 960, 2), 2)).error().code,
              common::ErrorCode::kNotInitialized);
    EXPECT_EQ(engine.DecodeLost().error().code, common::ErrorCode::kNotInitialized);

    ASSERT_TRUE(engine.Initialize(Stereo20()));
    // The size is checked against the configured format, not the frame's own channel count: 1919
    // samples make 3838 bytes, while 960 samples x 2 channels x 2 bytes make 3840.
    auto shortFrame = engine.EncodeFrame(FrameOf(std::vector<int16_t>(1919, 0), 1));
    ASSERT_FALSE(shortFrame);
    EXPECT_EQ(shortFrame.error().code, common::ErrorCode::kInvalidArgument);
    EXPECT_EQ(shortFrame.error().message,
              "PCM frame is 3838 bytes, expected 3840 (960 samples x 2 ch x 2)");
    EXPECT_EQ(engine.EncodeFrame(AudioFrame{}).error().message, "Empty PCM frame");
    // A longer frame is accepted; only its first 20 ms are coded.
    EXPECT_TRUE(engine.EncodeFrame(FrameOf(test::Sine(1000, 1000, 2), 2)));

    // The decoder refuses three 0xFF bytes; rfind at position 0 tests only that the message starts
    // with the prefix. The good packet that follows shows that decoding still works afterwards.
    auto garbage = engine.DecodePacket(CompressedAudioPacket{1, 0, std::vector<uint8_t>(3, 0xFF)});
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().code, common::ErrorCode::kDecodeFailed);
    EXPECT_EQ(garbage.error().message.rfind("opus_decode failed: ", 0), 0u);
    auto good = engine.EncodeFrame(FrameOf(test::Sine(1000, 960, 2), 2));
    ASSERT_TRUE(good);
    EXPECT_TRUE(engine.DecodePacket(*good));

    EXPECT_TRUE(engine.SetBitrate(24000));
    EXPECT_EQ(engine.GetBitrate(), 24000u);
}

TEST(AudioEngine, JitterQueueKeepsTheNewest250) {
    AudioEngine engine;
    EXPECT_EQ(engine.PopPlaybackPacket().error().code, common::ErrorCode::kNotFound);
    // Pushing 251 packets into a queue that holds kMaxJitterPackets pushes out sequence 1, so the
    // next pop gives 2.
    for (uint32_t n = 1; n <= 251; ++n)
        ASSERT_TRUE(engine.PushPlaybackPacket(CompressedAudioPacket{n, 0, {1}}));
    EXPECT_EQ(engine.GetJitterBufferSize(), AudioEngine::kMaxJitterPackets);
    EXPECT_EQ(engine.PopPlaybackPacket()->sequence, 2u);
    // A default-constructed packet is refused.
    EXPECT_FALSE(engine.PushPlaybackPacket(CompressedAudioPacket{}));
}

}  // namespace
}  // namespace velmor::audio
