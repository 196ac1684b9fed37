/*
 * Pure functions turn the frame's state into refine decisions. The gate reports each condition
 * separately beside Passes. The byte limit bounds the record buffer, and the allowance turns the
 * room left under it into a tile count.
 */
#include "capture/refine_wave_plan.h"

#include <algorithm>

namespace velmor {

namespace {

constexpr int32_t kFewDegradedTiles = 64;
constexpr uint32_t kDirtyLimitFew = 8;
constexpr uint32_t kDirtyLimitMany = 256;
constexpr int64_t kMotionQuietMs = 250;
constexpr int64_t kDegradeQuietMs = 200;
constexpr uint32_t kInFlightLimit = 98'304;
constexpr uint64_t kLeastByteLimit = 262'144;
constexpr double kSmallTileCost = 1024;
constexpr double kLeastDirtyTileCost = 256;
constexpr uint64_t kDefaultTileCost = 384;
constexpr uint32_t kMaxTilesQuiet = 192;
constexpr uint32_t kMaxTilesDirty = 96;

}  // namespace

RefineGate EvaluateRefineGate(const RefineGateInputs& in) {
    RefineGate gate;
    // Under 64 pending tiles only 8 dirty non-video tiles are tolerated; a larger backlog
    // tolerates 256.
    gate.dirtyLimit = in.refinePendingTiles < kFewDegradedTiles ? kDirtyLimitFew : kDirtyLimitMany;
    gate.dirtyOk = in.dirtyNonVideo <= gate.dirtyLimit;
    // Any long run makes the screen busy, which blocks the wave even under the tile video bypass.
    const bool busy = in.denseRun >= 3 || in.churnRun >= 30 || in.motionRun >= 30;
    gate.motionOk = !busy && (in.tileVideoBypass || in.sinceMotionMs >= kMotionQuietMs);
    gate.degradeOk = in.tileVideoBypass || in.sinceDegradeMs >= kDegradeQuietMs;
    gate.inFlightOk = in.bytesInFlight < kInFlightLimit;
    return gate;
}

uint64_t RefineByteLimit(const FrameBudget& budget) {
    // The floor applies first and the cap last, so a cap wins even below 256 KiB: bytes 100000
    // with cap 200000 give 200000.
    uint64_t limit = std::max(budget.bytes, kLeastByteLimit);
    if (!budget.uncapped) {
        limit = std::min(limit, budget.cap);
    }
    return limit;
}

uint32_t RefineTileAllowance(uint64_t limit, size_t recordBytes, double bytesPerTile,
                             uint32_t dirtyNonVideo) {
    if (recordBytes >= limit) {
        return 0;
    }
    // With dirty tiles the measured cost is used, at least 256. Without them it is used only below
    // 1024, else 384.
    uint64_t estimate = kDefaultTileCost;
    if (dirtyNonVideo > 0) {
        estimate = static_cast<uint64_t>(std::max(bytesPerTile, kLeastDirtyTileCost));
    } else if (bytesPerTile > 0 && bytesPerTile < kSmallTileCost) {
        estimate = std::max<uint64_t>(static_cast<uint64_t>(bytesPerTile), 1);
    }
    const uint32_t maxTiles = dirtyNonVideo == 0 ? kMaxTilesQuiet : kMaxTilesDirty;
    // The +1 grants a tile even when less than one estimate remains: room 200000 at 2048 per tile
    // gives 98, then capped to 96.
    return static_cast<uint32_t>(
        std::min<uint64_t>((limit - recordBytes) / estimate + 1, maxTiles));
}

}  // namespace velmor
