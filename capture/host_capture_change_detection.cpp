#include <algorithm>

#include "base/logger.h"
#include "capture/host_capture_session.h"
#include "capture/per_tile_arrays.h"
#include "capture/stream_profile_policy.h"
#include "capture/tile_change_votes.h"
#include "capture/tile_pixel_checks.h"
#include "foundation/session_globals.h"
#include "platform/clock.h"

namespace velmor {

namespace {

constexpr size_t kSampleTextLimit = 160;
constexpr uint32_t kReadbackFaultTiles = 32;

// A grid tile's rectangle, clipped to the picture.
struct TileRect {
    uint32_t index, column, row, x, y, w, h;
};

TileRect RectOf(uint32_t index, uint32_t columns, uint32_t width, uint32_t height) {
    const uint32_t column = index % columns;
    const uint32_t row = index / columns;
    const uint32_t x = column * kTileSize;
    const uint32_t y = row * kTileSize;
    return {index,
            column,
            row,
            x,
            y,
            std::min<uint32_t>(kTileSize, width - x),
            std::min<uint32_t>(kTileSize, height - y)};
}

void AppendSample(std::string& text, uint32_t column, uint32_t row) {
    if (text.size() < kSampleTextLimit) {
        text += std::to_string(column) + "," + std::to_string(row) + " ";
    }
}

}  // namespace

ChangedTiles HostCaptureSession::FindChangedTiles(const FrameSlot& slot) {
    ChangedTiles changed;
    changed.generation = slot.captureGeneration == 0 ? 1 : slot.captureGeneration;
    keyframes_.ForgetBandedRefusals();
    const size_t tiles = size_t(tileColumns) * tileRows;
    SizeToTileCount(tileValid, tiles);
    SizeToTileCount(changeStreak, tiles);
    SizeToTileCount(lastChangeGeneration, tiles);
    refine_.FitToGrid(tiles);
    const bool referenceUsable = prevBits_.size() == frameBytes;
    const int stride = static_cast<int>(width * 4);
    const uint32_t g = static_cast<uint32_t>(changed.generation);
    uint32_t audited = 0;
    uint32_t mismatches = 0;
    std::string auditSample;

    for (uint32_t index = 0; index < tiles; ++index) {
        const TileRect t = RectOf(index, tileColumns, width, height);
        const size_t offset = (size_t(t.y) * width + t.x) * 4;
        const uint8_t* now = slot.pixels.data() + offset;
        auto differs = [&] {
            return !referenceUsable ||
                   SimdTileDiffersRgb(now, prevBits_.data() + offset, stride, int(t.w), int(t.h));
        };
        bool changedTile = false;
        if (TileIsSuspect(int32_t(t.column), int32_t(t.row))) {
            changedTile = differs();
        } else if (tileValid[index] == 1 && referenceUsable && !refine_.IsDegraded(index)) {
            ++audited;
            if (differs()) {
                // The damage report missed this change.
                SetTileSuspect(int32_t(t.column), int32_t(t.row));
                ++mismatches;
                AppendSample(auditSample, t.column, t.row);
                changedTile = true;
            }
        }
        if (!changedTile) {
            ClearTileSuspect(int32_t(t.column), int32_t(t.row));
            continue;
        }
        changed.tiles.push_back(index);
        const uint32_t since = g - lastChangeGeneration[index];
        changeStreak[index] = lastChangeGeneration[index] != 0 && since <= 2
                                  ? uint16_t(std::min<uint32_t>(changeStreak[index] + since, 65535))
                                  : uint16_t{1};
        lastChangeGeneration[index] = g;
        const size_t ordinal = changed.tiles.size() - 1;
        if (ordinal % 8 == 0) {
            ++changed.edgeTilesTested;
            changed.edgeTilesSharp += TileHasSharpEdges(now, stride, int(t.w), int(t.h)) ? 1 : 0;
        }
        if (ordinal % 128 == 0) {
            AppendSample(changed.denseSample, t.column, t.row);
        }
    }
    changed.votingTiles = static_cast<uint32_t>(changed.tiles.size());

    auto logger = common::Logger::GetCoreLogger();
    if (mismatches != 0) {
        logger->info("[REFRESH-AUDIT] frame={} checked={} mismatchEnqueued={} samples={}",
                     frameSequence, audited, mismatches, auditSample);
    }
    if (changed.tiles.size() >= 17) {
        lastMotionTime = platform::SteadyNowNs();
    }

    uint32_t flippedToZero = 0;
    for (const uint32_t index : changed.tiles) {
        const TileRect t = RectOf(index, tileColumns, width, height);
        const size_t offset = (size_t(t.y) * width + t.x) * 4;
        if (tileValid[index] == 1 && referenceUsable &&
            TileAllZero(slot.pixels.data() + offset, stride, int(t.w), int(t.h)) &&
            TileHasColour(prevBits_.data() + offset, stride, int(t.w), int(t.h))) {
            ++flippedToZero;
        }
    }
    if (flippedToZero >= kReadbackFaultTiles) {
        logger->warn(
            "HostCaptureSession: {} tiles flipped to all-zero against non-black references in "
            "one frame -- treating as a readback fault; those tiles stay suspect and ride the "
            "video plane instead of shipping black.",
            flippedToZero);
        changed.readbackFault = true;
    }
    return changed;
}

void HostCaptureSession::VoteOnChangedTiles(ChangedTiles& changed) {
    TileChangeRuns runs{denseRun, calmRun, churnRun, churnCalm, motionRun, motionCalm};
    FrameChangeFacts facts;
    facts.dirtyTiles = changed.votingTiles;
    facts.totalTiles = tileColumns * tileRows;
    facts.edgeTilesTested = changed.edgeTilesTested;
    facts.edgeTilesSharp = changed.edgeTilesSharp;
    facts.refinePendingTiles = refine_.Pending();
    facts.denseSample = changed.denseSample;
    CastFrameVotes(runs, facts);
    denseRun = runs.denseRun;
    calmRun = runs.calmRun;
    churnRun = runs.churnRun;
    churnCalm = runs.churnCalm;
    motionRun = runs.motionRun;
    motionCalm = runs.motionCalm;

    std::vector<uint8_t> seen(size_t(tileColumns) * tileRows, 0);
    std::erase_if(changed.tiles, [&](uint32_t index) { return seen[index]++ != 0; });
}

FrameBudget HostCaptureSession::ComputeFrameBudget(const ChangedTiles& changed,
                                                   bool tileVideoBypass) {
    FrameBudgetInputs in;
    in.nowMs = platform::SteadyNowMs();
    in.dirtyTiles = static_cast<uint32_t>(changed.tiles.size());
    in.totalTiles = tileColumns * tileRows;
    in.width = width;
    in.height = height;
    in.denseRun = denseRun;
    in.motionRun = motionRun;
    in.tileVideoBypass = tileVideoBypass;
    in.smoothedRttMs = telemetry_.SmoothedRttMs();
    in.bytesInFlight = telemetry_.BytesInFlight();
    in.lastSendDurationUs = telemetry_.LastSendDurationUs();
    in.networkProfile = g_networkProfile;
    in.bulkTransferHoldUntilMs = g_bulkTransferHoldUntilMs;
    const auto profile = CreateStreamProfilePolicy(in.networkProfile);
    return budget_.Compute(in, *profile, analysis::AdaptiveQualityController::Instance());
}

void HostCaptureSession::TrackHandoffLoaned(uint64_t generation) {
    if (generation == 0) {
        return;
    }
    std::lock_guard lock(handoffLoanMutex);
    if (generation > loanedGeneration) {
        loanedGeneration = generation;
        loanedAt = platform::SteadyNowNs();
        loanAnnouncedAt = 0;
    }
}

}  // namespace velmor
