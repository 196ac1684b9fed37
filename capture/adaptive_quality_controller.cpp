/*
 * Turns per-frame path measurements into a quality suggestion. Evaluate keeps a round-trip
 * baseline that follows any lower sample, exponential averages of send time and bytes in flight,
 * and the queue delay as the round trip above the baseline, then picks one of four levels by
 * thresholds. The congested and severe profiles lower colour bits and frame rate, and
 * QuantizeYuvPixel applies a profile's bits to one pixel. All state is relaxed atomics written by
 * Evaluate.
 */
#include "capture/adaptive_quality_controller.h"

namespace velmor::analysis {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// The baseline creeps up so a path that got slower for good stops looking congested.
constexpr float kBaselineRise = 0.0005f;
// Congestion is judged on the averaged bytes in flight, but severity on the raw sample of the
// current call.
constexpr float kCongestedQueueMs = 25.0f;
constexpr float kSevereQueueMs = 80.0f;
constexpr float kCongestedSendUs = 12000.0f;
constexpr float kSevereSendUs = 25000.0f;
constexpr uint32_t kInFlightLimitBytes = 8388608;
constexpr size_t kQuietChangedTiles = 8;
constexpr size_t kLargeChangeTiles = 151;
constexpr float kLargeChangeShare = 0.15f;

// The fields are active, luma bits, chroma bits, step and target fps.
constexpr DynamicQualityProfile kQuietProfile{false, 8, 8, 0, 60};
constexpr DynamicQualityProfile kCongestedProfile{true, 6, 4, 2, 60};

DynamicQualityProfile SevereProfile(float lastRttMs) {
    // Above 250 ms of round trip the severe profile drops to 15 fps; otherwise it uses 30 fps.
    return DynamicQualityProfile{true, 5, 3, 4, lastRttMs > 250.0f ? 15u : 30u};
}

// Keeps the top `bits` bits of the low byte; for example 183 (10110111) with 5 bits becomes 176
// (10110000).
uint8_t KeepHighBits(int value, uint8_t bits) {
    const auto byte = static_cast<uint8_t>(value);
    if (bits >= 8) {
        return byte;
    }
    return static_cast<uint8_t>(byte & (0xFF << (8 - bits)));
}

}  // namespace

void AdaptiveQualityController::Reset() {
    lastRttMs_.store(0.0f, kRelaxed);
    sendTimeEmaUs_.store(0.0f, kRelaxed);
    inFlightEmaBytes_.store(0, kRelaxed);
    baselineRttMs_.store(0.0f, kRelaxed);
    level_.store(1, kRelaxed);
    congested_.store(false, kRelaxed);
    severe_.store(false, kRelaxed);
}

float AdaptiveQualityController::QueueDelayMs() const {
    const float baseline = BaselineRttMs();
    if (baseline <= 0.0f) {
        return 0.0f;
    }
    const float delay = LastRttMs() - baseline;
    return delay > 0.0f ? delay : 0.0f;
}

QualityEvaluation AdaptiveQualityController::Evaluate(float rttMs, uint32_t inFlightBytes,
                                                      uint32_t sendTimeUs, size_t changedTiles,
                                                      size_t totalTiles) {
    if (rttMs > 0.0f) {
        lastRttMs_.store(rttMs, kRelaxed);
        const float baseline = baselineRttMs_.load(kRelaxed);
        // The baseline drops at once to any lower sample but rises by only 0.05% of the gap per
        // sample: a baseline of 40 with a sample of 60 becomes 40.01.
        if (baseline <= 0.0f || rttMs < baseline) {
            baselineRttMs_.store(rttMs, kRelaxed);
        } else {
            baselineRttMs_.store(baseline + (rttMs - baseline) * kBaselineRise, kRelaxed);
        }
    }
    // A send time of 0 counts as no sample, and the first real sample seeds the average.
    if (sendTimeUs != 0) {
        const float ema = sendTimeEmaUs_.load(kRelaxed);
        const auto sample = static_cast<float>(sendTimeUs);
        sendTimeEmaUs_.store(ema > 0.0f ? 0.8f * ema + 0.2f * sample : sample, kRelaxed);
    }
    // Bytes in flight are averaged on every call, zeros included, starting from 0, so a first
    // sample of 4000 gives 1000.
    const auto inFlightEma =
        static_cast<uint32_t>(0.75f * static_cast<float>(inFlightEmaBytes_.load(kRelaxed)) +
                              0.25f * static_cast<float>(inFlightBytes));
    inFlightEmaBytes_.store(inFlightEma, kRelaxed);

    const float queueMs = QueueDelayMs();
    const float sendEma = sendTimeEmaUs_.load(kRelaxed);
    const bool congested = queueMs >= kCongestedQueueMs || sendEma >= kCongestedSendUs ||
                           inFlightEma >= kInFlightLimitBytes;
    const bool severe = queueMs >= kSevereQueueMs || sendEma >= kSevereSendUs ||
                        inFlightBytes >= kInFlightLimitBytes;
    congested_.store(congested, kRelaxed);
    severe_.store(severe, kRelaxed);

    QualityEvaluation result{kQuietProfile, false};
    // Eight or fewer changed tiles give level 0 only without congestion; with congestion they fall
    // through to the branches below.
    if (changedTiles <= kQuietChangedTiles && !congested) {
        level_.store(0, kRelaxed);
    } else if (severe) {
        level_.store(3, kRelaxed);
        result.profile = SevereProfile(lastRttMs_.load(kRelaxed));
        // largeChange is set only when severe: 151 or more tiles, or more than 15% of all tiles,
        // as with 100 of 600 (16.7%).
        result.largeChange =
            changedTiles >= kLargeChangeTiles ||
            (totalTiles != 0 &&
             static_cast<float>(changedTiles) / static_cast<float>(totalTiles) > kLargeChangeShare);
    } else if (congested) {
        level_.store(2, kRelaxed);
        result.profile = kCongestedProfile;
    } else {
        level_.store(1, kRelaxed);
    }
    return result;
}

void AdaptiveQualityController::QuantizeYuvPixel(uint8_t r, uint8_t g, uint8_t b,
                                                 const DynamicQualityProfile& profile, uint8_t& y,
                                                 uint8_t& u, uint8_t& v) {
    const int ri = r;
    const int gi = g;
    const int bi = b;
    // Right shifts of negative values round down, which the ranges below rely on.
    const int yValue = ((66 * ri + 129 * gi + 25 * bi + 128) >> 8) + 16;
    const int uValue = ((-38 * ri - 74 * gi + 112 * bi + 128) >> 8) + 128;
    const int vValue = ((112 * ri - 94 * gi - 18 * bi + 128) >> 8) + 128;
    y = KeepHighBits(yValue, profile.lumaBits);
    u = KeepHighBits(uValue, profile.chromaBits);
    v = KeepHighBits(vValue, profile.chromaBits);
}

}  // namespace velmor::analysis
