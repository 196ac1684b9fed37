#pragma once

#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include "media/audio/audio_engine.h"
#include "media/audio/audio_player.h"
#include "platform/clock.h"
#include "tests/support/audio_signals.h"
#include "tests/support/wait_until.h"

// A viewer's player fed by a host that sends one 20 ms packet every 20 ms, through a
// reader that may stall and then hand over its backlog at once, and what the default
// output is heard to play. Markers are 20 ms tones of a pitch of their own in silence,
// so each sound heard tells which packet it came from. Shared by the player's tests,
// which assert what is heard and in which order, and its benchmark, which measures how
// long after arrival it is heard.
namespace velmor::test {

// What the default output plays, heard from its monitor on a thread of its own: for
// every millisecond, when it was heard (steady clock), whether it was loud, and its 48
// samples. The stream is read as it is, backlog and all, so each chunk's time follows
// from the latency after it.
class HeardOutput {
  public:
    HeardOutput() {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = 960 * sizeof(int16_t);
        pa_simple* stream = pa_simple_new(nullptr, "test", PA_STREAM_RECORD, "vsink.monitor",
                                          "HeardOutput", &spec, nullptr, &attr, nullptr);
        if (stream == nullptr)
            return;
        thread_ = std::thread([this, stream] {
            std::vector<int16_t> chunk(960);
            while (running_ && pa_simple_read(stream, chunk.data(), 1920, nullptr) == 0) {
                const pa_usec_t latencyUs = pa_simple_get_latency(stream, nullptr);
                const int64_t endNs =
                    platform::SteadyNowNs() - static_cast<int64_t>(latencyUs) * 1000;
                std::lock_guard lock(mutex_);
                for (size_t ms = 0; ms < 20; ++ms) {
                    int peak = 0;
                    for (size_t i = ms * 48; i < (ms + 1) * 48; ++i)
                        peak = std::max(peak, std::abs(int{chunk[i]}));
                    const int64_t atNs = endNs - static_cast<int64_t>(19 - ms) * 1'000'000;
                    blocks_.push_back({atNs, peak > kLoudPeak});
                }
                samples_.insert(samples_.end(), chunk.begin(), chunk.end());
            }
            pa_simple_free(stream);
        });
    }
    ~HeardOutput() { Stop(); }
    // Whether it listens and its first two seconds are behind it: a new monitor stream
    // takes that long before the times it reports hold.
    bool Settled() {
        return thread_.joinable() && WaitUntil([&] {
                   std::lock_guard lock(mutex_);
                   return blocks_.size() >= 2000;
               });
    }
    // Waits until what was played up to `atNs` has been heard; false only for a hang.
    bool HeardUntil(int64_t atNs) {
        return thread_.joinable() && WaitUntil([&] {
                   std::lock_guard lock(mutex_);
                   return !blocks_.empty() && blocks_.back().atNs >= atNs;
               });
    }
    void Stop() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    // A sound that began after at least 10 ms of quiet: when, and its first 15 ms.
    struct Onset {
        int64_t atNs;
        std::vector<int16_t> start;
    };
    std::vector<Onset> Onsets() const {
        std::lock_guard lock(mutex_);
        std::vector<Onset> onsets;
        int quiet = 0;
        for (size_t ms = 0; ms < blocks_.size(); ++ms) {
            const auto from = samples_.begin() + static_cast<std::ptrdiff_t>(ms * 48);
            if (blocks_[ms].loud && quiet >= 10 && ms * 48 + kOnsetSamples <= samples_.size())
                onsets.push_back({blocks_[ms].atNs, {from, from + kOnsetSamples}});
            quiet = blocks_[ms].loud ? 0 : quiet + 1;
        }
        return onsets;
    }
    // Whether anything was loud from `fromNs` to `toNs`.
    bool LoudBetween(int64_t fromNs, int64_t toNs) const {
        std::lock_guard lock(mutex_);
        return std::any_of(blocks_.begin(), blocks_.end(), [&](const auto& block) {
            return block.loud && block.atNs >= fromNs && block.atNs < toNs;
        });
    }

  private:
    static constexpr int kLoudPeak = 3000;
    static constexpr size_t kOnsetSamples = 720;
    struct Block {
        int64_t atNs;
        bool loud;
    };
    std::atomic<bool> running_{true};
    mutable std::mutex mutex_;
    std::vector<Block> blocks_;
    std::vector<int16_t> samples_;
    std::thread thread_;
};

// Packets 0 to count-1 of 20 ms stereo Opus: silence, but a steady 440 Hz tone in each
// packet of `toned`, and a 20 ms tone at each marker, the marker's pitch its own, from
// 600 Hz up in 200 Hz steps in the order of packets.
class MarkedAudio {
  public:
    MarkedAudio(size_t count, const std::vector<size_t>& markers,
                const std::set<size_t>& toned = {}) {
        for (size_t i = 0; i < markers.size(); ++i)
            pitchOf_[markers[i]] = 600.0 + 200.0 * static_cast<double>(i);
        audio::AudioEngine encoder;
        (void)encoder.Initialize(audio::AudioConfig{48000, 2, 64000, 20, true, ""});
        for (size_t n = 0; n < count; ++n) {
            std::vector<int16_t> pcm(1920, 0);
            if (const auto pitch = pitchOf_.find(n); pitch != pitchOf_.end())
                pcm = Sine(pitch->second, 960, 2, 12000);
            else if (toned.contains(n))
                pcm = Sine(440, 960, 2, 12000, n * 960);
            auto packet = encoder.EncodeFrame(audio::AudioFrame{48000, 2, 960, pcm, 0});
            packets_.push_back(packet ? packet->payload : std::vector<uint8_t>{});
        }
    }
    const std::vector<std::vector<uint8_t>>& Packets() const { return packets_; }
    // The marker a sound starts with: the one whose pitch holds most of its start,
    // none when no marker's does (the steady tone, or noise).
    std::optional<size_t> MarkerOf(std::span<const int16_t> sound) const {
        std::optional<size_t> best;
        double loudest = 0.2 * Energy(sound);
        for (const auto& [marker, pitch] : pitchOf_) {
            if (const double power = PowerAt(sound, pitch); power > loudest) {
                loudest = power;
                best = marker;
            }
        }
        return best;
    }

  private:
    std::map<size_t, double> pitchOf_;
    std::vector<std::vector<uint8_t>> packets_;
};

// A host that sends one 20 ms packet of its audio every 20 ms, and a reader on the
// viewer that hands each to the player as it arrives, or stalls and then hands over the
// backlog at once. Each packet's arrival is noted.
class PacedHost {
  public:
    PacedHost(vieweraudio::Player& player, const std::vector<std::vector<uint8_t>>& packets)
        : player_(player), packets_(packets), arrivalNs_(packets.size()) {}

    // Sends the packets up to `last`, one every 20 ms.
    void SendUpTo(size_t last) {
        if (next_ == 0)
            due_ = std::chrono::steady_clock::now();
        for (; next_ <= last; ++next_) {
            std::this_thread::sleep_until(due_);
            Deliver(next_);
            due_ += std::chrono::milliseconds(20);
        }
    }
    // The reader hands over nothing until `last` is due, then all that waited at once,
    // and from then on each packet again 20 ms after the one before. However long the
    // backlog takes to hand over, the newest of it stays the newest until the next is due.
    void StallUntil(size_t last) {
        due_ += std::chrono::milliseconds(20) * (last - next_);
        std::this_thread::sleep_until(due_);
        for (; next_ <= last; ++next_)
            Deliver(next_);
        due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    }
    int64_t ArrivalNs(size_t n) const { return arrivalNs_[n]; }

  private:
    void Deliver(size_t n) {
        arrivalNs_[n] = platform::SteadyNowNs();
        player_.SubmitOpus(0, packets_[n].data(), packets_[n].size(), static_cast<uint32_t>(n + 1),
                           48000, 2, 20);
    }

    vieweraudio::Player& player_;
    const std::vector<std::vector<uint8_t>>& packets_;
    std::vector<int64_t> arrivalNs_;
    // When the next packet is due.
    std::chrono::steady_clock::time_point due_;
    size_t next_ = 0;
};

// A sound heard: the marker it starts with (none for any other sound), when it was
// heard, and how long after that marker arrived.
struct HeardSound {
    std::optional<size_t> marker;
    int64_t atNs;
    int64_t afterArrivalNs;
};

// The sounds heard so far, in the order heard.
inline std::vector<HeardSound> HeardSounds(const HeardOutput& heard, const MarkedAudio& audio,
                                           const PacedHost& host) {
    std::vector<HeardSound> sounds;
    for (const auto& onset : heard.Onsets()) {
        const auto marker = audio.MarkerOf(onset.start);
        sounds.push_back({marker, onset.atNs, marker ? onset.atNs - host.ArrivalNs(*marker) : 0});
    }
    return sounds;
}

// How long after its arrival each marker heard was first heard.
inline std::map<size_t, int64_t> FirstHeard(const std::vector<HeardSound>& sounds) {
    std::map<size_t, int64_t> first;
    for (const auto& sound : sounds) {
        if (sound.marker)
            first.try_emplace(*sound.marker, sound.afterArrivalNs);
    }
    return first;
}

}  // namespace velmor::test
