/*
 * Sends degraded tiles again as exact copies once the screen and link are quiet, and resends tiles
 * a viewer lost at any time, all on the encode thread under slotMutex_. RefineGateOpen gathers the
 * change runs, time since motion and degrade, and bytes in flight into a gate verdict.
 * RunRefineWave then spends a tile allowance first on degraded tiles around the viewer's pointer
 * and then on a sweep that resumes from the backlog's cursor. ResendLostTiles walks every lost
 * tile within the same byte limit. Both hand each tile to RefineTile, which may skip it, and
 * otherwise codes it, updates the reference and takes it back from the video plane.
 */
#include <algorithm>

#include "base/logger.h"
#include "capture/host_capture_session.h"
#include "capture/refine_wave_plan.h"
#include "capture/time_units.h"
#include "codec/dpcm_codec.h"
#include "codec/raw_tile_codec.h"
#include "codec/solid_tile_codec.h"
#include "platform/clock.h"
#include "protocol/tile_frame_writer.h"

namespace velmor {

namespace {

// Refine wave log lines are spaced at least this far apart.
constexpr int64_t kRefineLogIntervalNs = 500 * kNsPerMs;
// A radius of 4 makes the pointer window at most 9 by 9, so 81 tiles, fewer at the picture's
// edges.
constexpr int32_t kPointerRadius = 4;
// A held gate is logged only on frames whose sequence is a multiple of this.
constexpr uint64_t kGateLogEveryFrames = 30;
constexpr size_t kRefineScratchBytes = 8192;
// Only the low 24 bits decide whether a tile is flat, so pixels that differ only in the top byte
// still count as one colour.
constexpr uint32_t kColourMask = 0x00FFFFFF;
// The one tile whose exact admission is traced.
constexpr uint16_t kTracedTileX = 1088;
constexpr uint16_t kTracedTileY = 224;

// Marks each gate condition in the held-gate log line.
const char* Verdict(bool ok) {
    return ok ? "ok" : "BLOCK";
}

// Integer division truncates toward zero, so a part-millisecond remainder is dropped.
int64_t MsSince(int64_t thenNs, int64_t nowNs) {
    return (nowNs - thenNs) / kNsPerMs;
}

}  // namespace

// Also returns, through `dirtyNonVideo`, how many changed tiles are not lent to the video plane;
// the caller passes that count on to RunRefineWave.
bool HostCaptureSession::RefineGateOpen(const ChangedTiles& changed, bool bypass,
                                        uint32_t& dirtyNonVideo) {
    dirtyNonVideo = static_cast<uint32_t>(
        std::count_if(changed.tiles.begin(), changed.tiles.end(),
                      [this](uint32_t index) { return !ownership_.IsLent(index); }));
    const int64_t now = platform::SteadyNowNs();
    RefineGateInputs in;
    in.refinePendingTiles = refine_.Pending();
    in.dirtyNonVideo = dirtyNonVideo;
    in.denseRun = changes_.Runs().denseRun;
    in.churnRun = changes_.Runs().churnRun;
    in.motionRun = changes_.Runs().motionRun;
    in.tileVideoBypass = bypass;
    in.sinceMotionMs = MsSince(changes_.LastMotionTime(), now);
    in.sinceDegradeMs = MsSince(refine_.LastDegradeTime(), now);
    in.bytesInFlight = telemetry_.BytesInFlight();
    const RefineGate gate = EvaluateRefineGate(in);
    // Logs only when tiles are pending, the gate holds them and the frame sequence falls on the
    // 30-frame mark, so a held gate logs at most one frame in 30.
    if (in.refinePendingTiles > 0 && !gate.Passes() && frameSequence_ % kGateLogEveryFrames == 0) {
        common::Logger::GetCoreLogger()->info(
            "[REFINE-GATE] held: degraded={} | dirty={}/{} {} | sinceMotion={}ms {} | "
            "sinceDegrade={}ms {} | inflight={}KB {}",
            in.refinePendingTiles, dirtyNonVideo, gate.dirtyLimit, Verdict(gate.dirtyOk),
            in.sinceMotionMs, Verdict(gate.motionOk), in.sinceDegradeMs, Verdict(gate.degradeOk),
            in.bytesInFlight / 1024, Verdict(gate.inFlightOk));
    }
    // With an empty tile grid the gate stays shut whatever the verdict.
    return geometry_.Tiles() > 0 && gate.Passes();
}

// Returns empty totals when the allowance is zero; otherwise the tiles refined count against both
// the allowance and the byte limit.
HostCaptureSession::RefineWaveTotals HostCaptureSession::RunRefineWave(const FrameSlot& slot,
                                                                       uint64_t generation,
                                                                       const FrameBudget& budget,
                                                                       uint32_t dirtyNonVideo) {
    RefineWaveTotals wave;
    const size_t tiles = geometry_.Tiles();
    // Refine records share the frame's record buffer, so the limit is compared with the whole
    // buffer size, coded changes included.
    const uint64_t limit = RefineByteLimit(budget);
    const size_t refineStart = records_.Size();
    const uint32_t allowance =
        RefineTileAllowance(limit, refineStart, refine_.BytesPerTile(), dirtyNonVideo);
    // Nothing is coded, noted or logged when the budget leaves no tile to refine.
    if (allowance == 0) {
        return wave;
    }
    // Checked before each tile rather than after, so a tile is never started once the bytes or the
    // record room have run out.
    const auto full = [&]() REQUIRES(slotMutex_) {
        return records_.Size() >= limit || !records_.RoomForTile();
    };

    // Where the viewer's user is working comes first.
    const int32_t pointerX = streamState_.remotePointer.x.load();
    const int32_t pointerY = streamState_.remotePointer.y.load();
    // A negative coordinate skips the pointer pass and leaves the whole allowance to the sweep.
    if (pointerX >= 0 && pointerY >= 0) {
        const auto columns = static_cast<int32_t>(geometry_.tileColumns);
        const auto rows = static_cast<int32_t>(geometry_.tileRows);
        // Clamped to the last column and row, so a pointer on or past the right or bottom edge
        // still maps to a tile of the grid.
        const int32_t pc = std::min(columns - 1, pointerX / kTileSize);
        const int32_t pr = std::min(rows - 1, pointerY / kTileSize);
        // Ends both loops once the buffer is full or the allowance is spent.
        bool stop = false;
        for (int32_t dy = -kPointerRadius; dy <= kPointerRadius && !stop; ++dy) {
            for (int32_t dx = -kPointerRadius; dx <= kPointerRadius && !stop; ++dx) {
                const int32_t column = pc + dx;
                const int32_t row = pr + dy;
                if (column < 0 || column >= columns || row < 0 || row >= rows) {
                    continue;
                }
                const auto index = static_cast<uint32_t>(row * columns + column);
                if (!refine_.IsDegraded(index)) {
                    continue;
                }
                if (full()) {
                    stop = true;
                    break;
                }
                RefineTile(slot, generation, index, wave);
                // Tiles refined here count against the allowance, so the sweep below gets only
                // what remains.
                stop = wave.refined >= allowance;
            }
        }
    }
    // The sweep resumes where the last frame's stopped; the cursor moves on before the
    // tile is looked at.
    for (size_t visited = 0; visited < tiles && wave.refined < allowance; ++visited) {
        const uint32_t index = refine_.NextSweepTile(tiles);
        // Tiles the pointer pass just refined are no longer marked degraded and are passed over
        // here.
        if (!refine_.IsDegraded(index)) {
            continue;
        }
        if (full()) {
            break;
        }
        RefineTile(slot, generation, index, wave);
    }

    // The backlog hears the wave's tile count and the bytes it added to the records.
    if (wave.refined >= 1) {
        statistics_.Counters().tilesRefined += wave.refined;
        refine_.NoteWave(wave.refined, records_.Size() - refineStart);
        const int64_t now = platform::SteadyNowNs();
        const int64_t last = lastRefineLogNs_.load();
        // A stored time of 0 means no wave has been logged yet, so the first wave always logs.
        if (last == 0 || now - last >= kRefineLogIntervalNs) {
            lastRefineLogNs_ = now;
            common::Logger::GetCoreLogger()->info(
                "[REFINE] restored {} tile(s) to lossless, {} still soft", wave.refined,
                refine_.Pending());
        }
    }
    return wave;
}

// The refine wave waits for a quiet screen, which a busy one never brings: a viewer that
// lost tiles would show them as they were for as long as they stay still.
HostCaptureSession::RefineWaveTotals HostCaptureSession::ResendLostTiles(
    const FrameSlot& slot, uint64_t generation, const FrameBudget& budget) {
    RefineWaveTotals wave;
    const uint64_t limit = RefineByteLimit(budget);
    // The smallest of the three tile counts, so the index stays in range for the geometry, the
    // backlog and the reference alike.
    const auto tiles = static_cast<uint32_t>(
        std::min({size_t{geometry_.Tiles()}, refine_.Tiles(), reference_.ValidTiles().size()}));
    for (uint32_t index = 0; index < tiles; ++index) {
        // Tiles lent to the video plane are left to it; only lost tiles owned by the tile plane
        // are resent.
        if (!reference_.IsLost(index) || ownership_.IsLent(index)) {
            continue;
        }
        // No tile allowance applies here: lost tiles are resent until the byte limit or the record
        // room runs out.
        if (records_.Size() >= limit || !records_.RoomForTile()) {
            break;
        }
        RefineTile(slot, generation, index, wave);
    }
    // Unlike the refine wave, the backlog's wave note and the log line are left out; only the
    // counter grows.
    if (wave.refined != 0) {
        statistics_.Counters().tilesRefined += wave.refined;
    }
    return wave;
}

// Returns without counting a tile that was recently lent to video, whose video pixels are newer,
// whose read-back is all zeros, or whose solid colour has not lasted long enough; only the
// all-zeros case counts as deferred.
void HostCaptureSession::RefineTile(const FrameSlot& slot, uint64_t generation, uint32_t index,
                                    RefineWaveTotals& wave) {
    const int64_t nowMs = platform::SteadyNowMs();
    // A tile just lent to the video plane is left alone.
    if (holds_.RecentlyLentToVideo(index, nowMs)) {
        return;
    }
    codec::TileCodecJob job = geometry_.TileJob(index, slot.pixels.data(), reference_.Pixels());
    const uint32_t row = index / geometry_.tileColumns;
    auto logger = common::Logger::GetCoreLogger();

    // The viewer shows video newer than these pixels.
    const uint64_t videoGeneration = ownership_.VideoGeneration(index);
    // A video generation of 0 skips this check. Otherwise, pixels older than the video the viewer
    // was handed would take a tile back with a stale picture, so the debt is kept.
    if (videoGeneration != 0 && generation < videoGeneration) {
        if (statistics_.MayLog(TilePeriodStatistics::Warning::RefineProvenance)) {
            logger->info(
                "[REFINE-PROVENANCE] tile ({},{}) not taken back from the video plane: its "
                "pixels are generation {} and the hand-off is {} (src={}). Debt kept.",
                job.x, job.y, generation, videoGeneration, "currPixels");
        }
        return;
    }

    const uint32_t first = codec::LoadPixel(job.source);
    const uint32_t k = first & kColourMask;
    bool flat = true;
    // All-zero needs every full 32-bit pixel to be 0, alpha included, whereas flatness ignores the
    // top byte.
    bool allZero = first == 0;
    // The scan stops at the first pixel off the first pixel's colour; allZero is only final when
    // the tile turns out flat.
    for (int y = 0; y < job.h && flat; ++y) {
        for (int x = 0; x < job.w; ++x) {
            const uint32_t pixel = codec::LoadPixel(job.source + ptrdiff_t(y) * job.stride + 4 * x);
            if ((pixel & kColourMask) != k) {
                flat = false;
                break;
            }
            allZero = allZero && pixel == 0;
        }
    }
    if (flat && allZero) {
        // A read-back of pure zeros is never taken as the truth.
        ++wave.deferred;
        // The tile keeps its degraded mark, so a later wave tries it again.
        deferrals_.Defer(index, false);
        if (statistics_.MayLog(TilePeriodStatistics::Warning::RefineDeferred)) {
            logger->warn(
                "[REFINE-DEFER] tile ({},{}) {}x{} row={} not refined: reason={} colour=#{:06X} "
                "(src={}, prevBitsValid={}, tileValid={}, readback={}). Debt KEPT -- clearing "
                "it here is what makes the softness permanent.",
                job.x, job.y, job.w, job.h, row, "source is one flat colour", k, "currPixels",
                int(reference_.HasKeyframe()), int(reference_.IsValid(index)), "whole-frame");
        }
        return;
    }
    if (flat) {
        // Returning here leaves the debt in place, and the hold-end alarm is rung no later than
        // the hold ends so that the picture is deposited again.
        if (!holds_.SolidLastedForRefine(index, codec::OpaqueColour(k), nowMs)) {
            holdEnds_.RingNoLaterThan(holds_.HoldEndMs(index));
            return;  // tried again once the colour has lasted
        }
    }

    const std::span<uint8_t> scratch = codecBuffers_.CodecOutput(kRefineScratchBytes);
    if (flat) {
        // The tile's own pixel, alpha included: the viewer keeps alpha as sent, and the
        // refined tile is to match the capture byte for byte.
        job.solidColour = first;
        // For example, a tile whose first pixel is 0xFF000000 is flat with colour 0 but not all
        // zero, so it is coded solid with that alpha byte.
        codec::EncodeSolidTile(job, codecBuffers_, records_.Buffer());
        // Traces only the one tile at the fixed coordinates above.
        if (job.x == kTracedTileX && job.y == kTracedTileY) {
            logger->info(
                "[EXACT-ADMIT] tile=({},{}) gen={} videoGenSent={} mode=0x{:02X} (refine wave)",
                job.x, job.y, generation, videoGeneration, static_cast<int>(TileMode::Solid));
        }
    } else {
        const size_t n = codec::DpcmCodec::EncodeTile(job.source, job.w, job.h, job.stride, 0,
                                                      scratch.data(), scratch.size());
        // Falls back to raw when the DPCM coder produced nothing within the 8192-byte scratch or
        // produced no saving over the raw bytes.
        if (n >= 1 && n < job.RawBytes()) {
            AppendTileRecord(records_.Buffer(), job.Head(TileMode::Dpcm), scratch.first(n));
        } else {
            codec::EncodeRawTile(job, codecBuffers_, records_.Buffer());
        }
    }
    // The reference, the sent generation, the degraded mark and the ledger are updated only after
    // a record was appended, which keeps the reference equal to what the viewer will show.
    codec::CopyTileToReference(job);
    // The frame sequence is stored truncated to 32 bits.
    reference_.NoteSent(index, generation, static_cast<uint32_t>(frameSequence_));
    SetDegraded(index, false);
    ownership_.Reclaim(index);
    ++wave.refined;
}

}  // namespace velmor
