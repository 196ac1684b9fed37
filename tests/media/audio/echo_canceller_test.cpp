#include "media/audio/echo_canceller.h"

#include <gtest/gtest.h>

#include <cmath>

#include "media/audio/aec_reference.h"
#include "tests/support/audio_signals.h"

namespace velmor::audio {
namespace {

constexpr int64_t kFrameNs = 20'000'000;
// A steady-clock moment well past the start of the timeline.
constexpr int64_t kBaseNs = 5'000'000'000'000;

// The time `samples` samples take, rounded up so a read that ends there includes them.
constexpr int64_t SamplesNs(int64_t samples) {
    return (samples * 1'000'000'000 + 47'999) / 48'000;
}

TEST(AecReference, MixesDownAndAddsWritesForTheSameMoment) {
    AecReference reference;
    struct Case {
        std::vector<int16_t> samples;
        uint16_t channels;
        uint32_t rate;
        int16_t expected;
    };
    const Case cases[] = {
        {{1000, -1001}, 2, 48000, 0},
        {{-3, 0}, 2, 48000, -1},
        {{500}, 1, 44100, 0},
        {{500}, 0, 48000, 0},
    };
    int64_t at = kBaseNs;
    for (const auto& c : cases) {
        reference.Write(c.samples, 1, c.channels, c.rate, at);
        int16_t out = 99;
        reference.Read({&out, 1}, at + SamplesNs(1));
        EXPECT_EQ(out, c.expected) << c.samples[0];
        at += 1'000'000'000;
    }

    // Two players heard at once add up, with saturation.
    const std::vector<int16_t> loud(4, 30000);
    reference.Write(loud, 4, 1, 48000, at);
    reference.Write(loud, 4, 1, 48000, at);
    std::vector<int16_t> out(6, 99);
    reference.Read(out, at + SamplesNs(6));
    EXPECT_EQ(out, (std::vector<int16_t>{32767, 32767, 32767, 32767, 0, 0}));

    // A second later the slots belong to other moments: what was written is gone.
    reference.Read(out, at + 1'000'000'000 + SamplesNs(6));
    EXPECT_EQ(out, std::vector<int16_t>(6, 0));
}

TEST(EchoCanceller, ReturnsAsManySamplesAsGivenOneFrameBehind) {
    AecReference reference;
    EchoCanceller canceller(reference);
    EXPECT_FALSE(canceller.IsActive());
    std::vector<int16_t> out;
    const auto first = test::Noise(960, 1000, 1);
    canceller.Process(first, kBaseNs, out);
    EXPECT_TRUE(canceller.IsActive());
    EXPECT_EQ(out, std::vector<int16_t>(960, 0));
    // Half a frame more is not enough to let the first one through; a whole one is.
    canceller.Process(test::Noise(480, 1000, 2), kBaseNs, out);
    EXPECT_EQ(out, std::vector<int16_t>(480, 0));
    canceller.Process(test::Noise(480, 1000, 3), kBaseNs, out);
    ASSERT_EQ(out.size(), 480u);
    EXPECT_GT(test::Energy(out), 0.0);

    canceller.Reset();
    canceller.Process(test::Noise(960, 1000, 4), kBaseNs, out);
    EXPECT_EQ(out, std::vector<int16_t>(960, 0));
    canceller.Process({}, kBaseNs, out);
    EXPECT_TRUE(out.empty());
}

// The microphone hears what was played `echoDelayNs` after it was played. Returns the
// echo reduction in dB once the canceller has settled.
double EchoReductionDb(int64_t echoDelayNs, bool writeReference) {
    AecReference reference;
    EchoCanceller canceller(reference);
    const auto played = test::Noise(960 * 200, 4000, 7);
    const size_t delaySamples = static_cast<size_t>(echoDelayNs / (1'000'000'000 / 48000));
    double before = 0, after = 0;
    std::vector<int16_t> out;
    // Players write a device queue ahead of what is being heard.
    constexpr size_t kQueuedFrames = 3;
    auto writeFrame = [&](size_t frame) {
        if (writeReference && frame < 200)
            reference.Write(std::span(played).subspan(frame * 960, 960), 960, 1, 48000,
                            kBaseNs + static_cast<int64_t>(frame) * kFrameNs);
    };
    for (size_t frame = 0; frame < kQueuedFrames; ++frame)
        writeFrame(frame);
    for (size_t frame = 0; frame < 200; ++frame) {
        const int64_t frameStartNs = kBaseNs + static_cast<int64_t>(frame) * kFrameNs;
        writeFrame(frame + kQueuedFrames);
        std::vector<int16_t> mic(960, 0);
        for (size_t i = 0; i < 960; ++i) {
            const size_t t = frame * 960 + i;
            mic[i] = t >= delaySamples ? static_cast<int16_t>(played[t - delaySamples] / 2) : 0;
        }
        canceller.Process(mic, frameStartNs + kFrameNs, out);
        if (frame >= 150) {
            before += test::Energy(mic);
            after += test::Energy(out);
        }
    }
    return 10 * std::log10(before / std::max(after, 1.0));
}

TEST(EchoCanceller, RemovesAnEchoThatFollowsThePlayedReference) {
    struct Case {
        int64_t delayNs;
        bool reference;
        bool cancelled;
    };
    const Case cases[] = {
        {0, true, true},
        {20'000'000, true, true},
        {40'000'000, true, true},
        // Nothing played according to the reference: nothing to take away.
        {10'000'000, false, false},
    };
    for (const auto& c : cases) {
        const double reduction = EchoReductionDb(c.delayNs, c.reference);
        if (c.cancelled)
            EXPECT_GE(reduction, 20.0) << c.delayNs;
        else
            EXPECT_LT(reduction, 3.0) << c.delayNs;
    }
}

}  // namespace
}  // namespace velmor::audio
