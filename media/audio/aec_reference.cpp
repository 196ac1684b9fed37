/*
 * Keeps a ring of played-out audio, mixed down to mono and stamped with its steady-clock sample
 * index, as an echo-cancellation reference. Write adds each frame into the slot for its index.
 * Read returns the samples that end at a given time, and slots holding another index read as
 * silence. All three operations share one mutex.
 */
#include "media/audio/aec_reference.h"

#include <algorithm>
#include <limits>

namespace velmor::audio {

int64_t ReferenceSampleIndex(int64_t steadyNs) {
    // Split so the product stays far from overflow for any steady-clock value.
    constexpr int64_t kNsPerSecond = 1'000'000'000;
    // Whole seconds and the remainder are scaled apart. For example, 2,500,000,000 ns gives 2 ×
    // kSampleRate + 500,000,000 × kSampleRate / 1e9, which is 2.5 × kSampleRate.
    return steadyNs / kNsPerSecond * AecReference::kSampleRate +
           steadyNs % kNsPerSecond * AecReference::kSampleRate / kNsPerSecond;
}

namespace {

size_t SlotOf(int64_t index) {
    constexpr auto kCapacity = static_cast<int64_t>(AecReference::kCapacity);
    // Adding kCapacity before the second modulo maps negative indices into range: an index of -1
    // lands in slot kCapacity - 1.
    return static_cast<size_t>((index % kCapacity + kCapacity) % kCapacity);
}

}  // namespace

AecReference::AecReference() : ring_(kCapacity) {}

void AecReference::Write(std::span<const int16_t> samples, uint32_t frames, uint16_t channels,
                         uint32_t sampleRate, int64_t playoutNs) {
    // Audio at another sample rate, with no channels or no frames, or shorter than frames ×
    // channels is ignored whole.
    if (sampleRate != kSampleRate || channels == 0 || frames == 0 ||
        samples.size() < size_t{frames} * channels) {
        return;
    }
    const int64_t first = ReferenceSampleIndex(playoutNs);
    std::lock_guard lock(mutex_);
    for (uint32_t i = 0; i < frames; ++i) {
        int32_t sum = 0;
        for (uint16_t c = 0; c < channels; ++c)
            sum += samples[size_t{i} * channels + c];
        const int64_t index = first + i;
        Slot& slot = ring_[SlotOf(index)];
        // A slot that still holds an older index is cleared first. Writes that overlap at one
        // index add together, and each write mixes its channels down with integer division.
        if (slot.index != index)
            slot = Slot{index, 0};
        slot.value += sum / channels;
    }
}

void AecReference::Read(std::span<int16_t> out, int64_t endNs) {
    const int64_t first = ReferenceSampleIndex(endNs) - static_cast<int64_t>(out.size());
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < out.size(); ++i) {
        const int64_t index = first + static_cast<int64_t>(i);
        const Slot& slot = ring_[SlotOf(index)];
        const int32_t value = slot.index == index ? slot.value : 0;
        // Overlapping writes may sum past 16 bits, so the result is clamped to the int16 range.
        out[i] = static_cast<int16_t>(std::clamp<int32_t>(
            value, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
    }
}

void AecReference::Reset() {
    std::lock_guard lock(mutex_);
    std::fill(ring_.begin(), ring_.end(), Slot{});
}

}  // namespace velmor::audio
