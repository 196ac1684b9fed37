#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_streams.h"
#include "tests/support/audio_signals.h"
#include "tests/support/hang_limit.h"
#include "tests/support/pulse_audio_server.h"
#include "tests/support/test_requirements.h"
#include "tests/support/wait_until.h"

namespace velmor::test {

// A private audio server per test, named by $PULSE_SERVER; skips the test when none can start here.
class PulseAudioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = std::make_unique<PulseAudioServer>();
        VELMOR_SKIP_UNLESS(server_->Started(), "no PulseAudio daemon could start here");
    }
    void TearDown() override { server_.reset(); }

    std::unique_ptr<PulseAudioServer> server_;
};

// Plays a tone into one sink of the server from its own stream and thread, apart from
// the code under test, until destroyed.
class TonePlayer {
  public:
    TonePlayer(const std::string& sink, uint16_t channels, double hz) {
        const platform::AudioStreamFormat format{48000, channels, 960};
        auto output = platform::OpenAudioOutput(format, sink);
        if (!output)
            return;
        thread_ = std::thread([this, out = std::move(*output), channels, hz] {
            for (uint64_t phase = 0; running_; phase += 960) {
                if (!out->Write(Sine(hz, 960, channels, 12000, phase)))
                    return;
            }
        });
    }
    ~TonePlayer() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    bool Playing() const { return thread_.joinable(); }

  private:
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// Plays one burst of tone at each of `hz` in turn into one sink of the server, `burst`
// long with `gap` of silence after each, from its own stream and thread apart from the
// code under test. A burst is known by its tone wherever and whenever it is heard.
class ToneBursts {
  public:
    ToneBursts(const std::string& sink, uint16_t channels, std::vector<double> hz,
               std::chrono::milliseconds burst, std::chrono::milliseconds gap) {
        const platform::AudioStreamFormat format{48000, channels, 960};
        auto output = platform::OpenAudioOutput(format, sink);
        if (!output)
            return;
        thread_ = std::thread([this, out = std::move(*output), channels, hz, burst, gap] {
            const std::vector<int16_t> silence(size_t{960} * channels, 0);
            constexpr std::chrono::milliseconds kChunk(20);
            for (const double tone : hz) {
                for (auto played = kChunk * 0; played < burst && running_; played += kChunk) {
                    if (!out->Write(Sine(tone, 960, channels, 12000, played.count() * 48)))
                        return;
                }
                for (auto quiet = kChunk * 0; quiet < gap && running_; quiet += kChunk) {
                    if (!out->Write(silence))
                        return;
                }
            }
            done_ = true;
        });
    }
    ~ToneBursts() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    bool Playing() const { return thread_.joinable(); }
    // Every burst and gap went to the sound server.
    bool Done() const { return done_; }

  private:
    std::atomic<bool> running_{true};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Two more microphones, as the device list shows them (sources that are no sink's
// monitor): "mic_left" and "mic_right", each repeating what plays into its own mono null
// sink, "left_in" and "right_in". The default input stays "vmic.monitor".
inline bool AddTwoMicrophones(PulseAudioServer& server) {
    for (const char* side : {"left", "right"}) {
        const std::string sink = std::string(side) + "_in";
        if (!server.LoadModule(
                {"module-null-sink", "sink_name=" + sink, "rate=48000", "channels=1"}) ||
            !server.LoadModule({"module-remap-source", "source_name=mic_" + std::string(side),
                                "master=" + sink + ".monitor", "channels=1"})) {
            return false;
        }
    }
    return true;
}

// A recording of a source, apart from the code under test, from `server` (empty: the one
// $PULSE_SERVER names); null when it cannot open. It sets $PULSE_SERVER while it
// connects, for the whole process: open recordings from one thread at a time.
inline std::unique_ptr<platform::AudioInput> OpenRecording(const std::string& source,
                                                           uint16_t channels,
                                                           const std::string& server = {}) {
    // The audio library reads the variable when the stream connects.
    const ScopedEnv chosen("PULSE_SERVER",
                           server.empty() ? getenv("PULSE_SERVER") : server.c_str());
    auto input = platform::OpenAudioInput(platform::AudioInputSource::kDefaultMicrophone,
                                          {48000, channels, 960}, source);
    return input ? std::move(*input) : nullptr;
}

// The next `ms` of the first channel of an open recording (OpenRecording).
inline std::vector<int16_t> RecordFrom(platform::AudioInput& input, uint16_t channels, int ms) {
    std::vector<int16_t> mono;
    std::vector<int16_t> chunk(size_t{960} * channels);
    for (int done = 0; done < ms; done += 20) {
        if (!input.ReadChunk(chunk))
            break;
        auto first = FirstChannel(chunk, channels);
        mono.insert(mono.end(), first.begin(), first.end());
    }
    return mono;
}

// `ms` of the first channel of a source, recorded apart from the code under test, from
// `server` (empty: the one $PULSE_SERVER names).
inline std::vector<int16_t> Record(const std::string& source, uint16_t channels, int ms,
                                   const std::string& server = {}) {
    auto input = OpenRecording(source, channels, server);
    return input ? RecordFrom(*input, channels, ms) : std::vector<int16_t>{};
}

// Records the first channel of a source as Record does until its last half second holds
// a tone of `hz`: true then, false when the recording fails or kHangLimit passes first.
inline bool HearsTone(const std::string& source, uint16_t channels, double hz,
                      const std::string& server = {}) {
    constexpr size_t kHalfSecond = 24000;
    auto input = OpenRecording(source, channels, server);
    if (!input)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    std::vector<int16_t> mono;
    std::vector<int16_t> chunk(size_t{960} * channels);
    while (std::chrono::steady_clock::now() < deadline && input->ReadChunk(chunk)) {
        auto first = FirstChannel(chunk, channels);
        mono.insert(mono.end(), first.begin(), first.end());
        if (mono.size() >= kHalfSecond && ToneAt(std::span(mono).last(kHalfSecond), hz))
            return true;
    }
    return false;
}

}  // namespace velmor::test
