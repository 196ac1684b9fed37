/*
 * Works out each tile frame's byte budget from the link's queuing delay, its pacing debt and the
 * stream profile. ComputeFrameByteBudget runs the steps in a fixed order: note the clipboard hold;
 * unless held, derive a delay target and clamp it for pacing debt; cap it; then let ApplyTarget
 * move the persistent state.frameBudget. After that, a one-frame scene raise may lift only the
 * returned value, and the final cap is applied to it. FrameBudgetState carries the smoothed and
 * peak delay, the budget and its timing from call to call, so the function expects one call per
 * tile frame.
 */
#include "capture/frame_byte_budget.h"

#include <algorithm>
#include <cmath>

#include "base/logger.h"

namespace velmor {

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kRaiseLimit = 128 * kKiB;
constexpr uint64_t kSceneCap = 2 * 1024 * kKiB;
// The pacing clamp is considered only once the debt reaches this many bytes.
constexpr uint32_t kPacingDebtTrigger = 32769;

bool IsAutomaticProfile(int32_t profile) {
    return profile < 1 || profile > 3;
}

// The target from the queuing delay; updates the delay estimates.
uint64_t DelayTarget(FrameBudgetState& state, const FrameBudgetInputs& in,
                     analysis::AdaptiveQualityController& quality) {
    quality.Evaluate(in.smoothedRttMs, in.bytesInFlight, in.lastSendDurationUs, in.dirtyTiles,
                     in.totalTiles);
    const float baseline = quality.BaselineRttMs();
    // The queuing delay is the last RTT above the baseline, floored at 0; it is 0 while no
    // baseline exists.
    const float qd = baseline > 0 ? std::max(0.0f, quality.LastRttMs() - baseline) : 0.0f;
    // Exponential smoothing: an estimate of 0 and a delay of 20 ms give 3 ms.
    state.queueDelayEstimate = 0.85f * state.queueDelayEstimate + 0.15f * qd;
    // The peak decays 10% per call unless a new sample exceeds it: a peak of 100 with a delay of 0
    // gives 90.
    state.queueDelayPeak = std::max(0.9f * state.queueDelayPeak, qd);
    const uint64_t tier = QueueDelayTier(state.queueDelayEstimate, state.queueDelayPeak);
    // Severity overrides the tier outright, and congestion caps it at 64 KiB.
    if (quality.Severe()) {
        return 16 * kKiB;
    }
    return quality.Congested() ? std::min(tier, 64 * kKiB) : tier;
}

// A sender deep in pacing debt on a delayed link gets less than it could send.
uint64_t PacingClamp(const FrameBudgetState& state, const FrameBudgetInputs& in,
                     const IStreamProfilePolicy& profile, bool congested, uint64_t target) {
    const float sm = state.queueDelayEstimate;
    const float pk = state.queueDelayPeak;
    // The clamp needs both heavy debt and measured delay (smoothed at least 25 or peak above 30)
    // or congestion; otherwise the target passes through.
    if (in.pacingDebtBytes < kPacingDebtTrigger || !(sm >= 25 || pk > 30 || congested)) {
        return target;
    }
    const uint32_t maxBytesPerSecond = profile.GetMaxBytesPerSecond();
    // The per-frame share assumes 60 frames a second; a profile with no maximum rate counts as
    // 262144 bytes per frame.
    const int64_t perFrame = maxBytesPerSecond != 0 ? maxBytesPerSecond / 60 : 262144;
    // For example, 6,000,000 B/s gives 100000 per frame; a debt of 40000 leaves 90000, within [16
    // KiB, 256 KiB], so the result is min(target, 90000). A negative value falls to the floor.
    const int64_t allowed = perFrame - int64_t{in.pacingDebtBytes} / 4;
    // Congestion alone (no measured delay) keeps a higher floor.
    const int64_t floor = sm < 25 && pk <= 30 ? 64 * kKiB : 16 * kKiB;
    const int64_t clamped = allowed < floor ? floor : std::min<int64_t>(allowed, 256 * kKiB);
    return std::min(target, static_cast<uint64_t>(clamped));
}

uint64_t BudgetCap(const FrameBudgetInputs& in, const IStreamProfilePolicy& profile,
                   const analysis::AdaptiveQualityController& quality) {
    // Profile 1 starts uncapped; others start from the profile's cap, where 0 means none.
    uint64_t cap = in.networkProfile == 1 ? 0 : profile.GetFrameBudgetCapBytes();
    // Automatic profiles on a slow or congested link get an RTT cap. At an RTT of 50 ms and not
    // severe it is 24576, which replaces a zero cap or lowers a larger one.
    if (IsAutomaticProfile(in.networkProfile) && (in.smoothedRttMs > 35 || quality.Congested())) {
        const uint64_t rttCap = in.smoothedRttMs <= 60 && !quality.Severe() ? 24576 : 16384;
        cap = cap == 0 ? rttCap : std::min(cap, rttCap);
    }
    return cap;
}

// A drop applies at once; a raise waits out a hold time and at most doubles (quadruples
// on an idle link), never past min(target, 128 KiB).
void ApplyTarget(FrameBudgetState& state, const FrameBudgetInputs& in, uint64_t target) {
    const uint64_t cur = state.frameBudget;
    if (target < cur) {
        state.frameBudget = target;
        state.budgetChangedAt = in.nowMs;
        return;
    }
    if (target == cur) {
        return;
    }
    const float sm = state.queueDelayEstimate;
    const float pk = state.queueDelayPeak;
    // The larger the current budget, the lower the smoothed delay that blocks a raise.
    const float delayBar = cur < 32 * kKiB ? 42 : cur < 64 * kKiB ? 20 : 10;
    // An empty pipe with almost no delay shortens the hold and allows a fourfold step.
    const bool fast = in.bytesInFlight == 0 && sm < 1.5f;
    const int64_t holdMs = fast ? 150 : 400;
    if (in.nowMs - state.budgetChangedAt < holdMs || sm >= delayBar || pk >= 120) {
        return;
    }
    const uint64_t limit = std::min(target, kRaiseLimit);
    if (cur < limit) {
        // From 16 KiB with a limit of 128 KiB: fast gives 64 KiB (since 32 < 128), otherwise 32
        // KiB.
        const uint64_t raised = fast && 2 * cur < limit ? 4 * cur : 2 * cur;
        state.frameBudget = std::min(raised, limit);
    }
    // This restarts the hold even when the budget is already at the limit.
    state.budgetChangedAt = in.nowMs;
}

bool SceneRaiseAllowed(const FrameBudgetState& state, const FrameBudgetInputs& in, bool congested) {
    // Dense or sustained motion, or the video bypass, rules out a scene raise.
    if (in.denseRun > 1 || in.motionRun >= 10 || in.tileVideoBypass) {
        return false;
    }
    if (state.lastSceneRaise != 0 && in.nowMs - state.lastSceneRaise < 400) {
        return false;
    }
    // At least 40% of tiles must be dirty: 1000 of 2400 gives 100000 ≥ 96000.
    return in.totalTiles != 0 && uint64_t{in.dirtyTiles} * 100 >= uint64_t{in.totalTiles} * 40 &&
           state.queueDelayEstimate < 3 && state.queueDelayPeak < 10 && !congested &&
           in.totalTiles < 4097;
}

void NoteClipboardHold(FrameBudgetState& state, bool hold) {
    // Logs only when the hold state flips.
    if (hold == state.clipboardHoldSeen) {
        return;
    }
    state.clipboardHoldSeen = hold;
    auto logger = common::Logger::GetCoreLogger();
    if (hold) {
        logger->info("[QHOLD] clipboard bulk transfer active - quality tier frozen at {} KB.",
                     state.frameBudget / kKiB);
    } else {
        logger->info("[QHOLD] transfer done - quality free to recover.");
    }
}

}  // namespace

uint64_t QueueDelayTier(float sm, float pk) {
    // For example, sm 30 with pk 40 gives 64 KiB; sm 10 with pk 20 gives 256 KiB; sm 10 with pk 40
    // gives 128 KiB.
    if (sm >= 80 || pk >= 120) {
        return 16 * kKiB;
    }
    if (sm >= 52.5f) {
        return 32 * kKiB;
    }
    if (sm >= 25) {
        return 64 * kKiB;
    }
    return sm < 12.5f && pk <= 30 ? 256 * kKiB : 128 * kKiB;
}

FrameBudget ComputeFrameByteBudget(FrameBudgetState& state, const FrameBudgetInputs& in,
                                   const IStreamProfilePolicy& profile,
                                   analysis::AdaptiveQualityController& quality) {
    // During the hold the target is the current budget, Evaluate is skipped and the delay
    // estimates stay frozen, but the cap can still lower the budget.
    const bool hold = in.nowMs < in.bulkTransferHoldUntilMs;
    NoteClipboardHold(state, hold);
    uint64_t target = state.frameBudget;
    if (!hold) {
        target = DelayTarget(state, in, quality);
        target = PacingClamp(state, in, profile, quality.Congested(), target);
    }
    const uint64_t cap = BudgetCap(in, profile, quality);
    if (cap != 0) {
        target = std::min(target, cap);
    }
    ApplyTarget(state, in, target);

    uint64_t budget = state.frameBudget;
    // The raise changes only the returned budget; state.frameBudget stays as ApplyTarget left it.
    if (SceneRaiseAllowed(state, in, quality.Congested())) {
        const bool tightLink =
            IsAutomaticProfile(in.networkProfile) && (quality.Congested() || in.smoothedRttMs > 35);
        const uint64_t sceneCap = tightLink ? 32 * kKiB : kSceneCap;
        // At 1920x1080 this is 1244160 bytes, under the 2 MiB scene cap; a tight link limits it to
        // 32 KiB.
        const auto screenShare =
            static_cast<uint64_t>(std::floor(static_cast<double>(in.width) * in.height * 0.6));
        budget = std::max(state.frameBudget, std::min(sceneCap, screenShare));
        state.lastSceneRaise = in.nowMs;
        common::Logger::GetCoreLogger()->info(
            "[SCENE] {} of {} tiles dirty on an idle link (qDelay {:.1f} ms) - frame budget "
            "raised to {} KB.",
            in.dirtyTiles, in.totalTiles, state.queueDelayEstimate, budget / kKiB);
    }
    // The cap applies again so the scene raise cannot exceed it.
    const uint64_t finalCap = BudgetCap(in, profile, quality);
    if (finalCap == 0) {
        return {budget, 0, true};
    }
    return {std::min(budget, finalCap), finalCap, false};
}

}  // namespace velmor
