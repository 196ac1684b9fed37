/*
 * Turns each frame's change counts into running counters and a lossiness level. CastFrameVotes
 * runs once per frame: it updates the dense, churn and motion runs in TileChangeRuns from the
 * dirty-tile count and the edge sharpness, and logs when a run is crossed or drains.
 * ComputeFrameLossiness reads those runs, together with a dirty count, to choose a level and the
 * heavy and busy flags.
 */
#include "capture/tile_change_votes.h"

#include <algorithm>

#include "base/logger.h"

namespace velmor {

namespace {

// A churn or motion run counts as sustained once it reaches this many consecutive frames.
constexpr int32_t kSustainedFrames = 30;

// Soft means no tiles were tested, or fewer than 20% of the tested tiles were sharp. With 20
// tested, 3 sharp gives 300 < 400 (soft) and 4 sharp gives 400 (not soft).
bool SoftEdges(const FrameChangeFacts& facts) {
    return facts.edgeTilesTested == 0 ||
           uint64_t{facts.edgeTilesSharp} * 100 < uint64_t{facts.edgeTilesTested} * 20;
}

}  // namespace

// Below 1200 tiles the bar is a flat 40. From 1200 tiles it is 15%: 1199 tiles gives 40, 1200
// gives 180 and 2000 gives 300.
int32_t DenseBar(uint32_t totalTiles) {
    return totalTiles < 1200 ? 40 : static_cast<int32_t>(uint64_t{totalTiles} * 15 / 100);
}

// The bar is 3% of the tiles, floored at 120. For example, 4000 tiles gives 120 and 10000 gives
// 300.
int32_t MotionBar(uint32_t totalTiles) {
    return std::max<int32_t>(120, static_cast<int32_t>(uint64_t{totalTiles} * 3 / 100));
}

void CastFrameVotes(TileChangeRuns& runs, const FrameChangeFacts& facts) {
    auto logger = common::Logger::GetCoreLogger();
    const auto d = static_cast<int64_t>(facts.dirtyTiles);
    const int32_t bar = DenseBar(facts.totalTiles);
    const bool soft = SoftEdges(facts);
    const bool dense = d >= bar;

    if (!soft) {
        runs.denseRun = 0;
        runs.calmRun = 0;
        runs.motionCalm = 0;
    } else if (dense) {
        runs.calmRun = 0;
        ++runs.denseRun;
    } else if (runs.calmRun++ >= 2) {
        runs.denseRun = 0;
    }

    if (dense) {
        runs.churnCalm = 0;
        // The == test logs only on the 30th frame of a run, not on every frame after it.
        if (++runs.churnRun == kSustainedFrames) {
            logger->info(
                "[CHURN] {} dense frames in a row - sustained churn; quantizer decimation "
                "engaged (vanishing-point freeze).",
                runs.churnRun);
        }
    } else if (runs.churnCalm++ >= 2) {
        if (runs.churnRun >= kSustainedFrames) {
            logger->info("[CHURN] churn drained after {} frames - normal quality restored.",
                         runs.churnRun);
        }
        runs.churnRun = 0;
    }

    const int32_t motionBar = MotionBar(facts.totalTiles);
    if (d >= motionBar && soft) {
        runs.motionCalm = 0;
        if (++runs.motionRun == kSustainedFrames) {
            logger->info(
                "[MOTION] {} frames over {} tiles - sustained motion; video-class quantization "
                "engaged.",
                runs.motionRun, motionBar);
        }
    } else if (runs.motionCalm++ >= 2) {
        if (runs.motionRun >= kSustainedFrames) {
            logger->info("[MOTION] motion drained after {} frames - desktop quality restored.",
                         runs.motionRun);
        }
        runs.motionRun = 0;
    }

    if (d > 100 || runs.denseRun > 0 || facts.refinePendingTiles >= 201) {
        logger->debug("[DENSE] ext={}/{} degraded={} consec={} edges={}/{} ownRect={}", d, bar,
                      facts.refinePendingTiles, runs.denseRun, facts.edgeTilesSharp,
                      facts.edgeTilesTested, false);
    }
    // This fires on the first dense frame of a run. It also fires on every dense sharp frame,
    // because those leave denseRun at 0.
    if (dense && runs.denseRun <= 1) {
        logger->warn("[DENSE] bar crossed: {} voting tiles; sample (x,y): {}", d,
                     facts.denseSample);
    }
}

FrameLossiness ComputeFrameLossiness(uint32_t dirtyTiles, uint32_t totalTiles,
                                     const TileChangeRuns& runs, bool automaticProfile,
                                     int32_t qualityPressure) {
    const uint64_t d = dirtyTiles;
    // Treating a total below 2 as 1 avoids a zero divisor-side. For example, with 3000 tiles and
    // 350 dirty, 35000 is below 60000, but 350 >= 200 still gives level 3.
    const uint64_t t = totalTiles < 2 ? 1 : totalTiles;
    int32_t level = 1;
    if (d >= 400 || d * 100 >= 20 * t) {
        level = 4;
    } else if (d >= 200 || d * 100 >= 10 * t) {
        level = 3;
    } else if (d * 100 >= 4 * t) {
        level = 2;
    }
    // Sustained churn adds one level, so the level can reach 5. An automatic profile with 64 or
    // more dirty tiles can raise it further, to qualityPressure + 1.
    if (runs.churnRun >= kSustainedFrames) {
        ++level;
    }
    if (automaticProfile && d >= 64) {
        level = std::max(level, qualityPressure + 1);
    }
    FrameLossiness result;
    result.level = level;
    result.heavy = level >= 3 || runs.denseRun >= 3 || d >= 128;
    result.busy = result.heavy || d >= 64 || runs.motionRun >= kSustainedFrames;
    return result;
}

}  // namespace velmor
