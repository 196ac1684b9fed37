#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "platform/audio_streams.h"
#include "tests/support/pulse_audio_streams.h"
#include "tests/support/wait_until.h"

namespace velmor {
namespace {

// A recording of what a private sound server's default output plays.
class AudioInputBacklogTest : public test::PulseAudioTest {};

// A reader held up elsewhere (a busy machine) while the output played one sound, a pause
// and then another: its next reads are of what plays now, not of what waited meanwhile.
TEST_F(AudioInputBacklogTest, AReaderThatFellBehindReadsWhatPlaysNowRatherThanTheBacklog) {
    const platform::AudioStreamFormat format{48000, 2, 960};
    auto input = platform::OpenAudioInput(platform::AudioInputSource::kSystemOutput, format);
    ASSERT_TRUE(input) << input.error().ToString();
    std::vector<int16_t> chunk(format.ChunkSamples());
    ASSERT_TRUE((*input)->ReadChunk(chunk));

    {
        test::ToneBursts earlier("vsink", 2, {500}, std::chrono::milliseconds(1000),
                                 std::chrono::milliseconds(300));
        ASSERT_TRUE(earlier.Playing());
        ASSERT_TRUE(test::WaitUntil([&] { return earlier.Done(); }));
    }
    test::TonePlayer now("vsink", 2, 1500);
    ASSERT_TRUE(now.Playing());

    // What the reader gets from here on until it hears what plays now (ten seconds of
    // sound at most, for a hang). Read from its start, the backlog would bring the whole
    // second of the burst first; its last moments may still have been playing when the
    // reader came back (the player only handed them to the server).
    constexpr size_t kBlock = 4800;  // SecondsOfToneAt's tenth of a second
    std::vector<int16_t> heard;
    bool nowHeard = false;
    while (!nowHeard && heard.size() < 48000 * 10) {
        ASSERT_TRUE((*input)->ReadChunk(chunk));
        const auto first = test::FirstChannel(chunk, 2);
        heard.insert(heard.end(), first.begin(), first.end());
        nowHeard = heard.size() % kBlock == 0 &&
                   test::ToneAt(std::span<const int16_t>(heard).last(kBlock), 1500);
    }
    EXPECT_GT(test::SecondsOfToneAt(heard, 1500), 0) << "the reader never heard what plays now";
    EXPECT_LT(test::SecondsOfToneAt(heard, 500), 0.5) << "the reader read the backlog";
}

}  // namespace
}  // namespace velmor
