#include "base/logger.h"
#include "capture/host_capture_session.h"
#include "capture/stream_profile_policy.h"
#include "capture/tile_change_votes.h"
#include "capture/tile_mode_ladder.h"
#include "capture/tile_pixel_checks.h"
#include "codec/solid_tile_codec.h"
#include "codec/tile_colour_scan.h"
#include "foundation/session_globals.h"
#include "platform/clock.h"
#include "protocol/tile_frame_writer.h"

namespace velmor {

namespace {

// The one tile whose exact admission is traced.
constexpr uint16_t kTracedTileX = 1088;
constexpr uint16_t kTracedTileY = 224;

bool TileUniform(const codec::TileCodecJob& job) {
    const uint32_t first = codec::LoadPixel(job.source);
    for (int row = 0; row < job.h; ++row) {
        const uint8_t* line = job.source + ptrdiff_t(row) * job.stride;
        for (int column = 0; column < job.w; ++column) {
            if (codec::LoadPixel(line + 4 * column) != first) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Everything the per-tile pass needs of the frame, fixed before the first tile.
struct HostCaptureSession::TileCodingFrame {
    const FrameSlot& slot;
    uint64_t generation;
    uint64_t budget;
    bool bypass;
    bool solidOptimization;
    bool paletteOptimization;
    uint32_t dirtyTiles;
    FrameLossiness lossiness;
    bool readbackFault;
    int64_t nowMs;
    TileCodingTotals totals;
};

void HostCaptureSession::SetDegraded(uint32_t index, bool degraded) {
    // The clock is read only for a new mark, the one that is stamped.
    const bool newMark = degraded && !refine_.IsDegraded(index);
    refine_.Mark(index, degraded, newMark ? platform::SteadyNowNs() : 0);
}

void HostCaptureSession::OweExactCopy(uint32_t index) {
    if (index >= refine_.Tiles()) {
        return;
    }
    changes_.SetSuspect(index);
    SetDegraded(index, true);
}

TileCodingTotals HostCaptureSession::CodeChangedTiles(const FrameSlot& slot,
                                                      const ChangedTiles& changed, uint64_t budget,
                                                      bool tileVideoBypass) {
    const size_t tiles = geometry_.Tiles();
    reference_.FitToGrid(tiles);
    holds_.FitToGrid(tiles);
    reference_.Fit(geometry_.frameBytes);
    deferrals_.StartFrame();

    const int32_t networkProfile = g_networkProfile;
    const auto profile = CreateStreamProfilePolicy(networkProfile);
    const auto dirty = static_cast<uint32_t>(changed.tiles.size());
    TileCodingFrame frame{slot,
                          changed.generation,
                          budget,
                          tileVideoBypass,
                          profile->EnableSolidColorTileOptimization(),
                          profile->EnablePaletteOptimization(),
                          dirty,
                          ComputeFrameLossiness(dirty, geometry_.Tiles(), changes_.Runs(),
                                                networkProfile < 1 || networkProfile > 3,
                                                motionRateControl_.QualityPressure()),
                          changed.readbackFault,
                          platform::SteadyNowMs(),
                          {}};
    for (const uint32_t index : changed.tiles) {
        CodeOneTile(frame, index);
    }
    return frame.totals;
}

void HostCaptureSession::CodeOneTile(TileCodingFrame& frame, uint32_t index) {
    codec::TileCodecJob job =
        geometry_.TileJob(index, frame.slot.pixels.data(), reference_.Pixels());

    if (const char* reason = RefusalOf(frame, job, index)) {
        RefuseTile(frame, job, index, reason);
        return;
    }
    reference_.NoteSent(index, frame.generation, static_cast<uint32_t>(frameSequence_));

    const uint32_t height = geometry_.height;
    const bool sharp = job.y < 33 || (height >= 81 && job.y >= height - 60) ||
                       TileHasSharpEdges(job.source, job.stride, job.w, job.h);
    const bool uniform = TileUniform(job);
    const bool handoff = frame.bypass && changes_.Streak(index) >= 2;
    if (job.IsFull() && uniform && frame.solidOptimization && !handoff) {
        CodeSolidTile(frame, job, index, codec::LoadPixel(job.source));
        return;
    }
    if (handoff) {
        HandTileToVideo(frame, job, index);
        return;
    }
    ownership_.Reclaim(index);

    codec::TileColourScan scan;
    if (job.IsFull() && (frame.solidOptimization || frame.paletteOptimization)) {
        codec::ScanTileColours(job.source, job.stride, scan);
    }
    if (scan.count == 1 && frame.solidOptimization) {
        CodeSolidTile(frame, job, index, scan.colours[0]);
        return;
    }
    codec::TileLadderInputs in;
    in.colourCount = scan.count;
    in.paletteOptimization = frame.paletteOptimization;
    in.heavy = frame.lossiness.heavy;
    in.dirtyTiles = frame.dirtyTiles;
    in.frame.sharp = sharp;
    in.frame.busy = frame.lossiness.busy;
    in.frame.lossyLevel = frame.lossiness.level;
    in.frame.churnRun = changes_.Runs().churnRun;
    in.frame.recordBytes = records_.Size();
    in.frame.frameBudget = frame.budget;
    const codec::TileCodecResult result =
        codec::CodeTileOnLadder(in, scan, job, codecBuffers_, records_.Buffer());
    SetDegraded(index, result.degraded);
    if (result.status != codec::TileCodecStatus::kRecordWritten) {
        return;
    }
    ++frame.totals.records;
    if (result.mode == TileMode::Rgb565 || (result.mode == TileMode::Dpcm && result.param > 0)) {
        ++frame.totals.lossy;
    } else if (result.mode == TileMode::Dpcm) {
        ++frame.totals.lossless;
    } else if (result.mode == TileMode::YuvResidual) {
        ++frame.totals.vdelta;
    }
}

const char* HostCaptureSession::RefusalOf(const TileCodingFrame& frame,
                                          const codec::TileCodecJob& job, uint32_t index) {
    if (!TileAllZero(job.source, job.stride, job.w, job.h)) {
        return nullptr;
    }
    if (!reference_.IsValid(index)) {
        return "all-zero tile with no prevBits_ reference";
    }
    // A tile that was black before may well be black now.
    if (frame.readbackFault &&
        (!reference_.HasKeyframe() || TileHasColour(job.reference, job.stride, job.w, job.h))) {
        return "readback-fault burst: flipped to all-zero";
    }
    return nullptr;
}

void HostCaptureSession::RefuseTile(TileCodingFrame& frame, const codec::TileCodecJob& job,
                                    uint32_t index, const char* reason) {
    if (ownership_.IsLent(index)) {
        // The video plane shows it anyway.
        changes_.ClearSuspect(index);
        return;
    }
    changes_.SetSuspect(index);
    ++frame.totals.deferred;
    deferrals_.Defer(index, frame.bypass);
    if (statistics_.MayLog(TilePeriodStatistics::Warning::TileRefused)) {
        common::Logger::GetCoreLogger()->warn(
            "[SOLID-BLACK] refused tile ({},{}) {}x{} row={}: {} (slot={}, rects={}, "
            "prevBitsValid={}); left suspect, handed to the video plane, debt kept.",
            job.x, job.y, job.w, job.h, job.y / kTileSize, reason, "whole-frame", 0,
            int(reference_.HasKeyframe()));
    }
}

void HostCaptureSession::CodeSolidTile(TileCodingFrame& frame, codec::TileCodecJob& job,
                                       uint32_t index, uint32_t colour) {
    if (!holds_.SolidLasted(index, codec::OpaqueColour(colour),
                            static_cast<uint32_t>(frame.generation), frame.nowMs)) {
        // Held until the colour has lasted; the tile stays suspect meanwhile. It owes the
        // viewer its exact copy: the mark keeps the capture loop re-depositing, since a
        // still screen brings no later picture to send it from.
        reference_.NoteHeld(index);
        SetDegraded(index, true);
        return;
    }
    job.solidColour = colour;
    codec::EncodeSolidTile(job, codecBuffers_, records_.Buffer());
    ++frame.totals.records;
    if (job.x == kTracedTileX && job.y == kTracedTileY) {
        common::Logger::GetCoreLogger()->info(
            "[EXACT-ADMIT] tile=({},{}) gen={} videoGenSent={} mode=0x{:02X}", job.x, job.y,
            frame.generation, ownership_.LoanGeneration(index), static_cast<int>(TileMode::Solid));
    }
    ownership_.Reclaim(index);
    SetDegraded(index, false);
}

void HostCaptureSession::HandTileToVideo(TileCodingFrame& frame, const codec::TileCodecJob& job,
                                         uint32_t index) {
    holds_.NoteLentToVideo(index, frame.nowMs);
    if (ownership_.Lend(index, frame.generation, records_.Buffer())) {
        ++frame.totals.records;
    }
    codec::CopyTileToReference(job);
    reference_.NotePixels(index, frame.generation);
    // Video only approximates the tile, a flat one too: it owes the viewer an exact
    // copy, which the refine wave sends once the tile has stopped changing.
    SetDegraded(index, true);
}

}  // namespace velmor
