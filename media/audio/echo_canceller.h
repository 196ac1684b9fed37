#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "media/audio/aec_reference.h"

namespace velmor::audio {

// Removes what this process's speakers played (an AecReference) from the microphone
// signal, with speexdsp's acoustic echo canceller: 48 kHz mono, 20 ms frames, an
// 85 ms tail. Works in whole frames whatever the block size, one frame behind its
// input, and returns as many samples as it was given (silence until the first frame
// is through). No lock: one capture thread calls Process, and Reset runs while no
// capture does.
class EchoCanceller {
  public:
    static constexpr uint32_t kFrameSamples = 960;
    static constexpr uint32_t kFilterLength = 4096;
    static constexpr uint32_t kSampleRate = 48000;
    // How far past the microphone frame the far-end window reaches. The filter only
    // models an echo that comes after its far-end sound, within the tail; reaching ahead
    // keeps that true although the play-out and capture times each carry some error.
    static constexpr int64_t kReferenceLeadNs = 25'000'000;

    // Reads the far-end signal from `reference`, which outlives the canceller.
    explicit EchoCanceller(AecReference& reference);
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;

    // `captureEndNs`: steady-clock time at which the last input sample was recorded.
    // Output is empty for empty input.
    void Process(std::span<const int16_t> input, int64_t captureEndNs,
                 std::vector<int16_t>& output);
    void Reset();
    bool IsActive() const;

  private:
    struct Impl;
    AecReference& reference_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmor::audio
