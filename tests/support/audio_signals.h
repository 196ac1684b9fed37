#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <span>
#include <vector>

namespace velmor::test {

// `frames` frames of a sine at `hz`, the same on every channel, starting at `phase`
// frames into the wave.
inline std::vector<int16_t> Sine(double hz, uint32_t frames, uint16_t channels,
                                 double amplitude = 12000, uint64_t phase = 0) {
    std::vector<int16_t> out(size_t{frames} * channels);
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(phase + i) / 48000.0;
        const auto v = static_cast<int16_t>(amplitude * std::sin(2 * std::numbers::pi * hz * t));
        for (uint16_t c = 0; c < channels; ++c)
            out[size_t{i} * channels + c] = v;
    }
    return out;
}

inline std::vector<int16_t> Noise(size_t samples, double amplitude, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0, amplitude);
    std::vector<int16_t> out(samples);
    for (auto& s : out)
        s = static_cast<int16_t>(std::clamp(normal(random), -32000.0, 32000.0));
    return out;
}

inline double Energy(std::span<const int16_t> samples) {
    double sum = 0;
    for (int16_t s : samples)
        sum += static_cast<double>(s) * s;
    return samples.empty() ? 0 : sum / static_cast<double>(samples.size());
}

// Power of one frequency in a mono signal (Goertzel), normalised by the length.
inline double PowerAt(std::span<const int16_t> mono, double hz) {
    const double k = 2 * std::cos(2 * std::numbers::pi * hz / 48000.0);
    double s1 = 0, s2 = 0;
    for (int16_t x : mono) {
        const double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double n = static_cast<double>(mono.size());
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / (n * n);
}

// The first channel of interleaved samples.
inline std::vector<int16_t> FirstChannel(std::span<const int16_t> samples, uint16_t channels) {
    std::vector<int16_t> out;
    for (size_t i = 0; i < samples.size(); i += channels)
        out.push_back(samples[i]);
    return out;
}

// True when `hz` clearly dominates its neighbours a few hundred hertz away.
inline bool ToneAt(std::span<const int16_t> mono, double hz) {
    const double at = PowerAt(mono, hz);
    return at > 1e4 && at > 20 * PowerAt(mono, hz * 0.7) && at > 20 * PowerAt(mono, hz * 1.4);
}

// The seconds of a recording in which `hz` dominates, judged in 100 ms blocks. A sound
// that arrived with gaps (a playback that ran dry on a busy machine) still counts for the
// blocks it was heard in, where one measure over the whole recording would lose it to the
// phase jumps at every gap.
inline double SecondsOfToneAt(std::span<const int16_t> mono, double hz) {
    constexpr size_t kBlock = 4800;
    size_t heard = 0;
    for (size_t at = 0; at + kBlock <= mono.size(); at += kBlock) {
        heard += ToneAt(mono.subspan(at, kBlock), hz) ? 1 : 0;
    }
    return static_cast<double>(heard) * 0.1;
}

}  // namespace velmor::test
