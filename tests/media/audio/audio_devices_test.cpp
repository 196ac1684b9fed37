#include <gtest/gtest.h>

#include <mutex>

#include "base/error.h"
#include "media/audio/audio_capture.h"
#include "media/audio/audio_renderer.h"
#include "media/audio/loudspeaker.h"
#include "media/devices/microphones.h"
#include "media/devices/saved_devices.h"
#include "platform/user_settings.h"
#include "tests/support/log_capture.h"
#include "tests/support/paced_pipe_sink.h"
#include "tests/support/pulse_audio_streams.h"
#include "tests/support/temp_home.h"

namespace velmor::audio {
namespace {

using test::PulseAudioTest;

// Collects what a capture delivers, from its thread.
struct Collected {
    std::mutex mutex;
    std::vector<int16_t> firstChannel;
    std::vector<uint32_t> chunkFrames;

    AudioFrameCallback Callback(uint16_t channels) {
        return [this, channels](const int16_t* samples, uint32_t frames, uint64_t) {
            std::lock_guard lock(mutex);
            chunkFrames.push_back(frames);
            auto first = test::FirstChannel({samples, size_t{frames} * channels}, channels);
            firstChannel.insert(firstChannel.end(), first.begin(), first.end());
        };
    }
    size_t Samples() {
        std::lock_guard lock(mutex);
        return firstChannel.size();
    }
    std::vector<int16_t> Last(size_t count) {
        std::lock_guard lock(mutex);
        count = std::min(count, firstChannel.size());
        return {firstChannel.end() - static_cast<std::ptrdiff_t>(count), firstChannel.end()};
    }
};

TEST_F(PulseAudioTest, SystemAudioCaptureHearsWhatTheDefaultOutputPlays) {
    test::TonePlayer tone("vsink", 2, 1000);
    ASSERT_TRUE(tone.Playing());
    Loudspeaker loudspeaker;
    AudioCapture capture(&loudspeaker.playback);
    Collected collected;
    AudioConfig config{48000, 2, 64000, 0, true, ""};
    ASSERT_TRUE(capture.Start(config, collected.Callback(2)));
    ASSERT_TRUE(test::WaitUntil([&] { return collected.Samples() >= 48000; }));
    capture.Stop();
    EXPECT_TRUE(test::ToneAt(collected.Last(24000), 1000));
    // A frame duration of 0 means 20 ms chunks.
    std::lock_guard lock(collected.mutex);
    for (uint32_t frames : collected.chunkFrames)
        ASSERT_EQ(frames, 960u);
}

TEST_F(PulseAudioTest, SystemAudioCaptureMutesThisProcesssOwnPlayback) {
    Loudspeaker loudspeaker;
    AudioRenderer renderer(loudspeaker);
    ASSERT_TRUE(renderer.Start(AudioConfig{48000, 2, 64000, 20, false, ""}));
    AudioCapture capture(&loudspeaker.playback);
    Collected collected;
    ASSERT_TRUE(capture.Start(AudioConfig{48000, 2, 64000, 20, true, ""}, collected.Callback(2)));
    // Keep the renderer fed for a second with a loud tone.
    for (uint64_t phase = 0; phase < 48000 * 2; phase += 960) {
        ASSERT_TRUE(renderer.Submit(test::Sine(1000, 960, 2, 12000, phase).data(), 960));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    capture.Stop();
    EXPECT_GT(renderer.FramesPlayed(), 0u);
    EXPECT_GT(capture.OwnPlaybackMutedCount(), 0u);
    // What the monitor carried while it played is not passed on.
    EXPECT_FALSE(test::ToneAt(collected.Last(24000), 1000));
    EXPECT_LT(test::Energy(collected.Last(24000)), 1.0);
}

TEST_F(PulseAudioTest, MicrophoneCaptureRecordsTheDefaultInputAndStopsCleanly) {
    test::TonePlayer tone("vmic", 1, 700);
    AudioCapture capture;
    Collected collected;
    ASSERT_TRUE(capture.Start(AudioConfig{48000, 1, 64000, 20, false, ""}, collected.Callback(1)));
    // A second start while running keeps the first callback.
    Collected ignored;
    ASSERT_TRUE(capture.Start(AudioConfig{48000, 1, 64000, 20, false, ""}, ignored.Callback(1)));
    ASSERT_TRUE(test::WaitUntil([&] { return collected.Samples() >= 48000; }));
    capture.Stop();
    const size_t afterStop = collected.Samples();
    EXPECT_TRUE(test::ToneAt(collected.Last(24000), 700));
    EXPECT_EQ(ignored.Samples(), 0u);
    EXPECT_FALSE(capture.IsRunning());
    // Sound goes on reaching a capture started after the stop; the stopped one hears none
    // of it.
    AudioCapture later;
    Collected laterCollected;
    ASSERT_TRUE(
        later.Start(AudioConfig{48000, 1, 64000, 20, false, ""}, laterCollected.Callback(1)));
    ASSERT_TRUE(test::WaitUntil([&] { return laterCollected.Samples() >= 9600; }));
    later.Stop();
    EXPECT_EQ(collected.Samples(), afterStop);
}

TEST(AudioDevicesWithoutServer, StartFailsAtOnceWithThePlatformError) {
    test::TempDir folder;
    const std::string missing = "unix:" + (folder / "no-such-socket").string();
    test::ScopedEnv server("PULSE_SERVER", missing.c_str());
    AudioCapture capture;
    auto captured = capture.Start(AudioConfig{48000, 1, 64000, 20, false, ""}, nullptr);
    ASSERT_FALSE(captured);
    EXPECT_EQ(captured.error().code, common::ErrorCode::kPlatformFailure);
    EXPECT_EQ(captured.error().category, common::ErrorCategory::kPlatform);
    EXPECT_FALSE(capture.IsRunning());
    Loudspeaker loudspeaker;
    AudioRenderer renderer(loudspeaker);
    EXPECT_FALSE(renderer.Start(AudioConfig{}));
    EXPECT_EQ(renderer.Submit(std::vector<int16_t>(1920).data(), 960).error().message,
              "Renderer not started");
    EXPECT_TRUE(media::EnumerateAudioDevices().empty());
}

TEST_F(PulseAudioTest, RendererKeepsLongChunksWholeAndBoundsItsQueueInSamples) {
    Loudspeaker loudspeaker;
    AudioRenderer renderer(loudspeaker);
    ASSERT_TRUE(renderer.Start(AudioConfig{48000, 2, 64000, 20, false, ""}));
    EXPECT_TRUE(renderer.Submit(nullptr, 0));
    // Twenty frame durations in one chunk: the queue keeps the newest it holds.
    constexpr uint64_t kept = AudioRenderer::kQueueChunks;
    const auto block = test::Sine(440, 960 * 20, 2);
    ASSERT_TRUE(renderer.Submit(block.data(), 960 * 20));
    EXPECT_EQ(renderer.Dropped(), 20 - kept);
    // Every kept sample is played, one device write per frame duration.
    ASSERT_TRUE(test::WaitUntil([&] { return renderer.FramesPlayed() >= kept; }));
    EXPECT_EQ(renderer.FramesPlayed(), kept);
    // A chunk two and a half frame durations long is played in three writes, its tail
    // included.
    ASSERT_TRUE(renderer.Submit(block.data(), 2400));
    ASSERT_TRUE(test::WaitUntil([&] { return renderer.FramesPlayed() >= kept + 3; }));
    ASSERT_TRUE(test::WaitUntil([&] { return renderer.Starved() > 0; }));
    renderer.Stop();
    EXPECT_EQ(renderer.FramesPlayed(), kept + 3);
    EXPECT_FALSE(renderer.Submit(block.data(), 960));
}

TEST_F(PulseAudioTest, RendererGivesUpStandingDelayButKeepsACushion) {
    Loudspeaker loudspeaker;
    AudioRenderer renderer(loudspeaker);
    // 64 ms of mono at 32 kHz is one block of the paced sink: each block the test takes
    // lets exactly one device write through, however the machine schedules the server.
    // Made after the renderer, the sink goes first and lets a write in progress end.
    test::PacedPipeSink sink(*server_, 32000);
    ASSERT_TRUE(sink.Ready());
    ASSERT_TRUE(renderer.Start(AudioConfig{32000, 1, 64000, 64, false, ""}));
    const auto chunk = test::Sine(440, 2048, 1);
    // A full queue kept full, one new chunk for every one played, as when the device
    // started late: without the renderer the backlog would stand for good. The queue
    // never overflows, so whatever is given up, the renderer gave up.
    uint64_t submitted = 0;
    auto topUp = [&] {
        for (; submitted < renderer.FramesPlayed() + AudioRenderer::kQueueChunks; ++submitted)
            EXPECT_TRUE(renderer.Submit(chunk.data(), 2048));
    };
    // Until the stream holds its start-up fill, the server renders silence that makes no
    // room for a write. From the first block that sounds on, each block taken makes room
    // for exactly one.
    ASSERT_TRUE(test::WaitUntil([&] {
        topUp();
        return sink.TakeBlock() == test::PacedPipeSink::Block::kSounding;
    }));
    // A stream that ran dry (its writer's last chunk still on the way to the server)
    // fills again before it sounds: the block rendered meanwhile is silence and makes no
    // room, and the server renders the next, which does, only once the test takes it.
    auto step = [&] {
        topUp();
        const uint64_t writes = renderer.FramesPlayed() + renderer.Starved();
        return sink.TakeBlock() != test::PacedPipeSink::Block::kNoneCame && test::WaitUntil([&] {
                   if (sink.PeekBlock() == test::PacedPipeSink::Block::kSilent)
                       (void)sink.TakeBlock();
                   return renderer.FramesPlayed() + renderer.Starved() > writes;
               });
    };
    // The first window holds the writes made while the stream started; the second is a
    // whole window above the cushion.
    for (int n = 0; n < 3 * AudioRenderer::kStandingWindowWrites && renderer.Dropped() == 0; ++n)
        ASSERT_TRUE(step());
    EXPECT_GT(renderer.Dropped(), 0u);
    // Only what stood above the cushion goes, and what stays keeps every write fed.
    const uint64_t starved = renderer.Starved();
    for (int n = 0; n < 2 * AudioRenderer::kStandingWindowWrites; ++n)
        ASSERT_TRUE(step());
    EXPECT_LE(renderer.Dropped(), AudioRenderer::kQueueChunks - AudioRenderer::kStandingChunks);
    EXPECT_EQ(renderer.Starved(), starved);
}

TEST_F(PulseAudioTest, MicrophoneListFallsBackToTheDefaultInputAndTestShowsALevel) {
    const auto devices = media::EnumerateAudioDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].uniqueId, "vmic.monitor");
    EXPECT_TRUE(media::AudioDeviceStillPresent("vmic.monitor"));
    EXPECT_FALSE(media::AudioDeviceStillPresent(""));
    EXPECT_FALSE(media::AudioDeviceStillPresent("vsink.monitor"));

    test::TonePlayer tone("vmic", 1, 500);
    std::mutex mutex;
    std::vector<int> levels;
    media::MicPreview preview;
    preview.Start(
        [&](int level) {
            std::lock_guard lock(mutex);
            levels.push_back(level);
        },
        devices[0].uniqueId);
    EXPECT_TRUE(preview.Running());
    ASSERT_TRUE(test::WaitUntil([&] {
        std::lock_guard lock(mutex);
        return levels.size() > 25;
    }));
    preview.Stop();
    EXPECT_FALSE(preview.Running());
    std::lock_guard lock(mutex);
    // A sine of amplitude 12000 has an RMS of 0.26 of full scale.
    EXPECT_EQ(levels.back(), 71);
}

// Two microphones beside the default input, each hearing a tone of its own: a capture
// records the one it is given, and one that is gone gives way to the default input with
// one line saying so.
TEST_F(PulseAudioTest, MicrophoneCaptureRecordsTheChosenMicrophoneOrTheDefault) {
    ASSERT_TRUE(test::AddTwoMicrophones(*server_));
    std::vector<std::string> ids;
    for (const auto& device : media::EnumerateAudioDevices())
        ids.push_back(device.uniqueId);
    EXPECT_EQ(ids, (std::vector<std::string>{"mic_left", "mic_right"}));
    test::TonePlayer left("left_in", 1, 500), right("right_in", 1, 900), fallback("vmic", 1, 700);
    test::LogCapture log;
    const struct {
        const char* micId;
        double hz;
    } cases[] = {{"mic_left", 500}, {"mic_right", 900}, {"unplugged", 700}, {"", 700}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.micId);
        AudioCapture capture;
        Collected collected;
        ASSERT_TRUE(
            capture.Start(AudioConfig{48000, 1, 64000, 20, false, c.micId}, collected.Callback(1)));
        ASSERT_TRUE(test::WaitUntil([&] { return collected.Samples() >= 24000; }));
        capture.Stop();
        EXPECT_TRUE(test::ToneAt(collected.Last(12000), c.hz));
    }
    EXPECT_EQ(
        log.CountAfterFlush("AudioCapture: the chosen microphone 'unplugged' cannot be opened"), 1);
}

// The microphone test hears the microphone it is given, not the default input.
TEST_F(PulseAudioTest, MicrophoneTestShowsTheLevelOfTheChosenMicrophone) {
    ASSERT_TRUE(test::AddTwoMicrophones(*server_));
    test::TonePlayer tone("right_in", 1, 900);
    for (const auto& [micId, level] : {std::pair{"mic_right", 71}, {"mic_left", 0}}) {
        std::mutex mutex;
        std::vector<int> levels;
        media::MicPreview preview;
        preview.Start(
            [&](int heard) {
                std::lock_guard lock(mutex);
                levels.push_back(heard);
            },
            micId);
        ASSERT_TRUE(test::WaitUntil([&] {
            std::lock_guard lock(mutex);
            return levels.size() > 25;
        }));
        preview.Stop();
        std::lock_guard lock(mutex);
        EXPECT_EQ(levels.back(), level) << micId;
    }
}

TEST(MicLevel, FollowsTheFourthRootOfTheMeanSquare) {
    struct Case {
        int16_t amplitude;
        int level;
    };
    // Square waves, whose RMS is their amplitude.
    const Case cases[] = {{0, 0}, {32767, 100}, {328, 14}, {3277, 44}, {16384, 99}};
    for (const auto& c : cases) {
        std::vector<int16_t> square(960);
        for (size_t i = 0; i < square.size(); ++i)
            square[i] = static_cast<int16_t>(i % 2 ? c.amplitude : -c.amplitude);
        EXPECT_EQ(media::MicLevelOf(square), c.level) << c.amplitude;
    }
    EXPECT_EQ(media::MicLevelOf({}), 0);
}

TEST(SavedDevices, ChoicesPersistInTheUserSettingsFile) {
    test::TempHome home;
    EXPECT_EQ(media::LoadSavedDevices().micId, "");
    media::SaveMicChoice("vmic.monitor", "Monitor of vmic");
    media::SaveCameraChoice("/dev/video0", "Camera");
    const auto saved = media::LoadSavedDevices();
    EXPECT_EQ(saved.micId, "vmic.monitor");
    EXPECT_EQ(saved.micName, "Monitor of vmic");
    EXPECT_EQ(saved.cameraId, "/dev/video0");
    EXPECT_EQ(saved.cameraName, "Camera");
    EXPECT_EQ(platform::StoredUserSettings().GetString("Velmor.SelectedMicId", ""), "vmic.monitor");
}

}  // namespace
}  // namespace velmor::audio
