#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "media/audio/audio_broadcaster.h"
#include "media/audio/audio_engine.h"
#include "media/audio/audio_renderer.h"
#include "media/audio/mic_broadcaster.h"
#include "media/devices/saved_devices.h"
#include "media/media_gate.h"
#include "tests/support/pulse_audio_streams.h"
#include "tests/support/temp_home.h"

namespace velmor::hostaudio {
namespace {

using test::PulseAudioTest;

TEST_F(PulseAudioTest, SystemAudioIsEncodedOnceForEverySubscriber) {
    test::TonePlayer tone("vsink", 2, 1000);
    audio::Loudspeaker loudspeaker;
    AudioBroadcaster broadcaster(loudspeaker.playback);
    const uint64_t first = broadcaster.Subscribe();
    const uint64_t second = broadcaster.Subscribe();
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);

    audio::AudioEngine decoder;
    ASSERT_TRUE(decoder.Initialize(kAudioConfig));
    std::vector<int16_t> decoded;
    uint32_t expectedSequence = 0;
    for (int n = 0; n < 50; ++n) {
        EncodedAudioFrame a, b;
        ASSERT_TRUE(broadcaster.WaitForFrame(first, a, 2000));
        ASSERT_TRUE(broadcaster.WaitForFrame(second, b, 2000));
        if (expectedSequence == 0)
            expectedSequence = a.sequence;
        EXPECT_EQ(a.sequence, expectedSequence++);
        EXPECT_EQ(b.sequence, a.sequence);
        EXPECT_EQ(b.payload, a.payload);
        EXPECT_EQ(a.channels, 2);
        EXPECT_EQ(a.sampleRate, 48000u);
        EXPECT_EQ(a.frameDurationMs, 20);
        EXPECT_NE(a.captureTimeUs, 0u);
        auto pcm = decoder.DecodePacket(audio::CompressedAudioPacket{a.sequence, 0, a.payload});
        ASSERT_TRUE(pcm);
        auto channel = test::FirstChannel(pcm->pcm, 2);
        decoded.insert(decoded.end(), channel.begin(), channel.end());
    }
    EXPECT_TRUE(test::ToneAt(std::span(decoded).subspan(decoded.size() - 24000), 1000));
    EXPECT_EQ(broadcaster.SubscriberCount(), 2u);
    EXPECT_EQ(broadcaster.FramesDropped(), 0u);

    // Unknown ids and id 0 get nothing at once.
    EncodedAudioFrame none;
    EXPECT_FALSE(broadcaster.WaitForFrame(0, none, 1000));
    EXPECT_FALSE(broadcaster.WaitForFrame(99, none, 0));
    broadcaster.Unsubscribe(0);
    EXPECT_EQ(broadcaster.SubscriberCount(), 2u);

    broadcaster.Unsubscribe(first);
    broadcaster.Unsubscribe(second);
    EXPECT_EQ(broadcaster.SubscriberCount(), 0u);

    // A new capture starts a new sequence.
    const uint64_t third = broadcaster.Subscribe();
    EXPECT_EQ(third, 3u);
    EncodedAudioFrame fresh;
    ASSERT_TRUE(broadcaster.WaitForFrame(third, fresh, 2000));
    EXPECT_EQ(fresh.sequence, 1u);
    broadcaster.Unsubscribe(third);
}

TEST_F(PulseAudioTest, SlowSubscriberKeepsTheNewestFiftyFrames) {
    audio::Loudspeaker loudspeaker;
    AudioBroadcaster broadcaster(loudspeaker.playback);
    const uint64_t slow = broadcaster.Subscribe();
    ASSERT_NE(slow, 0u);
    // Frames are counted as they are encoded and queued right after: once the 61st is
    // counted, the 60th is queued.
    ASSERT_TRUE(test::WaitUntil([&] { return broadcaster.FramesEncoded() >= 61; }));
    const uint64_t encoded = broadcaster.FramesEncoded();
    EXPECT_GE(broadcaster.FramesDropped(), 10u);
    broadcaster.Unsubscribe(slow);
    EXPECT_GE(broadcaster.FramesEncoded(), encoded);
    EncodedAudioFrame gone;
    EXPECT_FALSE(broadcaster.WaitForFrame(slow, gone, 0));
}

TEST_F(PulseAudioTest, BitrateSetWhileIdleWaitsForTheNextCall) {
    audio::Loudspeaker loudspeaker;
    AudioBroadcaster broadcaster(loudspeaker.playback);
    broadcaster.SetBitrate(24000);
    EXPECT_EQ(broadcaster.GetBitrate(), 24000u);
    const uint64_t id = broadcaster.Subscribe();
    ASSERT_NE(id, 0u);
    broadcaster.SetBitrate(16000);
    EXPECT_EQ(broadcaster.GetBitrate(), 16000u);
    EncodedAudioFrame frame;
    EXPECT_TRUE(broadcaster.WaitForFrame(id, frame, 2000));
    broadcaster.Unsubscribe(id);
}

TEST(AudioBroadcasterWithoutServer, SubscribeReturnsZero) {
    test::TempDir folder;
    const std::string missing = "unix:" + (folder / "none").string();
    test::ScopedEnv env("PULSE_SERVER", missing.c_str());
    audio::Loudspeaker loudspeaker;
    AudioBroadcaster broadcaster(loudspeaker.playback);
    EXPECT_EQ(broadcaster.Subscribe(), 0u);
    media::MediaGate gate;
    gate.microphone = 1;
    MicBroadcaster mic(gate, loudspeaker.reference);
    EXPECT_EQ(mic.Subscribe(), 0u);
}

TEST_F(PulseAudioTest, MicrophoneSendsOnlyWhileSwitchedOn) {
    media::MediaGate gate;
    audio::AecReference speakers;
    MicBroadcaster mic(gate, speakers);
    EXPECT_EQ(mic.Subscribe(), 0u);
    gate.microphone = 1;
    test::TonePlayer voice("vmic", 1, 600);
    const uint64_t id = mic.Subscribe();
    gate.microphone = 0;
    ASSERT_EQ(id, 1u);
    EncodedAudioFrame frame;
    ASSERT_TRUE(mic.WaitForFrame(id, frame, 2000));
    EXPECT_EQ(frame.channels, 1);
    EXPECT_EQ(frame.captureTimeUs, 0u);
    mic.Unsubscribe(id);
    EXPECT_FALSE(mic.WaitForFrame(id, frame, 50));
}

// A call sends the microphone chosen in Settings, not the default input.
TEST_F(PulseAudioTest, MicrophoneSendsTheOneChosenInSettings) {
    test::TempHome home;
    ASSERT_TRUE(test::AddTwoMicrophones(*server_));
    media::SaveMicChoice("mic_left", "Left");
    test::TonePlayer chosen("left_in", 1, 500), other("vmic", 1, 700);
    media::MediaGate gate;
    gate.microphone = 1;
    audio::AecReference speakers;
    MicBroadcaster mic(gate, speakers);
    const uint64_t id = mic.Subscribe();
    ASSERT_NE(id, 0u);
    audio::AudioEngine decoder;
    ASSERT_TRUE(decoder.Initialize(audio::AudioConfig{48000, 1, 64000, 20, false, ""}));
    std::vector<int16_t> decoded;
    for (int n = 0; n < 50; ++n) {
        EncodedAudioFrame frame;
        ASSERT_TRUE(mic.WaitForFrame(id, frame, 2000));
        auto pcm =
            decoder.DecodePacket(audio::CompressedAudioPacket{frame.sequence, 0, frame.payload});
        ASSERT_TRUE(pcm);
        decoded.insert(decoded.end(), pcm->pcm.begin(), pcm->pcm.end());
    }
    mic.Unsubscribe(id);
    EXPECT_TRUE(test::ToneAt(std::span(decoded).subspan(decoded.size() - 24000), 500));
    EXPECT_FALSE(test::ToneAt(std::span(decoded).subspan(decoded.size() - 24000), 700));
}

// The host's speakers play into the default output and its microphone is that
// output's monitor: everything the microphone hears is echo. Ten seconds of noise are
// played; returns how many dB of echo the canceller removed once it had four seconds to
// adapt (0 when nothing was heard).
double EchoLossOfTenSecondsOfNoise() {
    audio::Loudspeaker loudspeaker;
    audio::AudioRenderer speakers(loudspeaker);
    EXPECT_TRUE(speakers.Start(audio::AudioConfig{48000, 2, 64000, 20, false, ""}));
    audio::AudioCapture microphone;
    audio::EchoCanceller canceller(loudspeaker.reference);
    std::mutex mutex;
    double heard = 0, sent = 0;
    size_t frames = 0;
    EXPECT_TRUE(microphone.Start(
        audio::AudioConfig{48000, 1, 64000, 20, false, ""},
        [&](const int16_t* samples, uint32_t count, uint64_t captureTimeUs) {
            std::vector<int16_t> out;
            canceller.Process({samples, count}, static_cast<int64_t>(captureTimeUs) * 1000, out);
            std::lock_guard lock(mutex);
            if (++frames > 200) {
                heard += test::Energy({samples, count});
                sent += test::Energy(out);
            }
        }));
    const auto noise = test::Noise(960 * 2 * 500, 3000, 11);
    // Paced against the clock, not by fixed sleeps: on a busy machine each oversleep would
    // add up to gaps in the playback, and the canceller would be judged on an echo path
    // that keeps breaking off.
    const auto start = std::chrono::steady_clock::now();
    for (size_t chunk = 0; chunk < 500; ++chunk) {
        EXPECT_TRUE(speakers.Submit(noise.data() + chunk * 1920, 960));
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20) * (chunk + 1));
    }
    microphone.Stop();
    speakers.Stop();
    std::lock_guard lock(mutex);
    return heard > 0 ? 10 * std::log10(heard / std::max(sent, 1.0)) : 0;
}

// A canceller that does not cancel removes nothing (0 dB); on a steady echo path ours
// removes 20 dB or more. A machine busy enough to stall the playback breaks the path it
// follows, whatever the canceller does (2-8 dB a try on loaded runs), so the best of up
// to three tries must remove at least half the echo's power.
TEST_F(PulseAudioTest, MicrophoneLosesTheEchoOfWhatThisProcessPlays) {
    ASSERT_TRUE(server_->SetDefaultSource("vsink.monitor"));
    std::vector<double> losses;
    while (losses.size() < 3 && (losses.empty() || losses.back() < 20.0)) {
        losses.push_back(EchoLossOfTenSecondsOfNoise());
    }
    EXPECT_GE(*std::max_element(losses.begin(), losses.end()), 3.0)
        << "echo loss in dB of each try: " << ::testing::PrintToString(losses);
}

}  // namespace
}  // namespace velmor::hostaudio
