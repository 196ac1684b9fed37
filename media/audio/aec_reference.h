#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace velmor::audio {

// What this process's speakers play, on the steady-clock timeline of when each sample
// is heard: the far-end signal of the echo canceller. The players write at play-out
// time (the write time plus the output's latency) and several players' writes for the
// same moment add up, so the canceller reads the mix that the microphone hears.
// One second is kept; any thread. Part of the calls service's Loudspeaker.
class AecReference {
  public:
    static constexpr uint32_t kSampleRate = 48000;
    static constexpr size_t kCapacity = 48000;

    AecReference();

    // Adds the frames, mixed down to mono, to the moments from `playoutNs` on. Ignored
    // unless the rate is 48000 and channels and frames are non-zero.
    void Write(std::span<const int16_t> samples, uint32_t frames, uint16_t channels,
               uint32_t sampleRate, int64_t playoutNs);
    // The `out.size()` samples heard just before `endNs`; silence where nothing played.
    void Read(std::span<int16_t> out, int64_t endNs);
    void Reset();

  private:
    struct Slot {
        int64_t index = -1;
        int32_t value = 0;
    };

    std::mutex mutex_;
    std::vector<Slot> ring_;
};

// The sample position on the reference timeline of a steady-clock time.
int64_t ReferenceSampleIndex(int64_t steadyNs);

}  // namespace velmor::audio
