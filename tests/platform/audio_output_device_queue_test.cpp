#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/audio_streams.h"
#include "tests/support/command_output.h"
#include "tests/support/hang_bounded_command.h"
#include "tests/support/pulse_audio_streams.h"

namespace velmor {
namespace {

constexpr platform::AudioStreamFormat kFormat{48000, 2, 960};
constexpr uint64_t kChunkUs = 20'000;

// A playback stream on a private sound server's default output.
class AudioOutputDeviceQueueTest : public test::PulseAudioTest {
  protected:
    // The latency the server runs the output "vsink" at, in microseconds, as it lists it.
    std::optional<uint64_t> SinkConfiguredLatencyUs() {
        const std::string sinks = test::CommandOutput(
            test::KilledAtHangLimit("pactl --server=" + server_->Server() + " list sinks"));
        const size_t sink = sinks.find("Name: vsink\n");
        const size_t configured = sinks.find("configured ", sink);
        if (sink == std::string::npos || configured == std::string::npos)
            return std::nullopt;
        return std::stoull(sinks.substr(configured + 11));
    }
};

// The server feeds its output device from what a stream queued ahead: a stream that left
// the device nothing of its queue had the server wake every half millisecond to feed it,
// a tenth of a core per sound server on a quiet machine, and a busy one starved of it
// played gaps. The device gets a share of the queue, while what is written is still heard
// as soon as before.
TEST_F(AudioOutputDeviceQueueTest, LeavesTheDeviceAShareOfAQueueAsShortAsTwoChunks) {
    auto output = platform::OpenAudioOutput(kFormat);
    ASSERT_TRUE(output) << output.error().ToString();
    const std::vector<int16_t> chunk = test::Sine(440, kFormat.framesPerChunk, kFormat.channels);
    // Writes return at the device's pace once the queue is full: the stream plays then.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE((*output)->Write(chunk));

    const auto sinkLatencyUs = SinkConfiguredLatencyUs();
    ASSERT_TRUE(sinkLatencyUs) << "pactl listed no latency for vsink";
    EXPECT_GE(*sinkLatencyUs, kChunkUs / 4);
    EXPECT_LE((*output)->LatencyUs(), 3 * kChunkUs);
}

}  // namespace
}  // namespace velmor
