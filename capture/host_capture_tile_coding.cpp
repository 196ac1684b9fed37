#include <cstring>

#include "base/logger.h"
#include "capture/host_capture_session.h"
#include "capture/stream_profile_policy.h"
#include "capture/tile_change_votes.h"
#include "capture/tile_mode_ladder.h"
#include "capture/tile_pixel_checks.h"
#include "codec/solid_tile_codec.h"
#include "codec/tile_colour_scan.h"
#include "platform/clock.h"
#include "protocol/tile_frame_writer.h"

namespace velmor {

namespace {

// The one tile whose exact admission is traced.
constexpr uint16_t kTracedTileX = 1088;
constexpr uint16_t kTracedTileY = 224;
// Below this many changed tiles the lanes cost more than they save.
constexpr size_t kTilesWorthLanes = 64;
// Rounds of coding ahead for the steps the previous round's sizes predict.
constexpr int kCodingAheadRounds = 2;
// What a tile that does not reach the ladder adds to the records, for the prediction:
// about a solid or hand-off record.
constexpr size_t kShortRecordBytes = kTileRecordHeaderSize + 8;
constexpr int kTileRowBytes = kTileSize * 4;

}  // namespace

// Everything the per-tile pass needs of the frame, fixed before the first tile.
struct HostCaptureSession::TileCodingFrame {
    const FrameSlot& slot;
    const std::vector<uint32_t>& tiles;
    uint64_t generation;
    // The pass's number, never 0.
    uint32_t pass;
    uint64_t budget;
    bool bypass;
    bool solidOptimization;
    bool paletteOptimization;
    uint32_t dirtyTiles;
    FrameLossiness lossiness;
    bool readbackFault;
    int64_t nowMs;
    // The tiles were read and coded ahead on the lanes (sketches_).
    bool sketched;
    TileCodingTotals totals;
    // Coded with an approximation: noted once their reference is written, which the
    // lanes do last.
    std::vector<uint32_t> approximated = {};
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
    if (index < reference_.ValidTiles().size()) {
        reference_.NoteLost(index);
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

    const int32_t networkProfile = streamState_.profile;
    const auto profile = CreateStreamProfilePolicy(networkProfile, streamState_.lanOnly);
    const auto dirty = static_cast<uint32_t>(changed.tiles.size());
    tilePasses_ = tilePasses_ == UINT32_MAX ? 1 : tilePasses_ + 1;
    TileCodingFrame frame{slot,
                          changed.tiles,
                          changed.generation,
                          tilePasses_,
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
                          false,
                          {}};
    const size_t recordsBefore = records_.Size();
    frame.sketched = codingLanes_->Count() > 1 && changed.tiles.size() >= kTilesWorthLanes;
    if (frame.sketched) {
        SketchChangedTiles(frame);
    }
    for (size_t position = 0; position < changed.tiles.size(); ++position) {
        // The rest go out in the next frames, in the same order, after whatever changes
        // meanwhile: they still differ from what the viewer holds.
        if (!records_.RoomForTile()) {
            frame.totals.left = static_cast<uint32_t>(changed.tiles.size() - position);
            break;
        }
        // Coded ahead, a tile's pixels have been read and its reference is written later.
        if (!frame.sketched && position + 1 < changed.tiles.size()) {
            PrefetchTileOf(frame, changed.tiles[position + 1]);
        }
        CodeOneTile(frame, position);
    }
    if (frame.sketched) {
        uint8_t* records = records_.Buffer().data();
        codingLanes_->Run(sketches_.TakenCount(),
                          [&](size_t item, unsigned) { sketches_.CopyTaken(item, records); });
        sketches_.NoteFrameBytes(records_.Size() - recordsBefore,
                                 changed.tiles.size() - frame.totals.left);
    }
    changes_.NoteLeft(changed.tiles, changed.tiles.size() - frame.totals.left, slot.pixels.data(),
                      geometry_);
    for (const uint32_t index : frame.approximated) {
        const codec::TileCodecJob job =
            geometry_.TileJob(index, slot.pixels.data(), reference_.Pixels());
        changes_.NoteApproximated(index, {job.source, job.stride, job.reference,
                                          job.ReferenceStride(), job.w * 4, job.h});
    }
    return frame.totals;
}

void HostCaptureSession::PrefetchTileOf(const TileCodingFrame& frame, uint32_t index) {
    const codec::TileCodecJob job =
        geometry_.TileJob(index, frame.slot.pixels.data(), reference_.Pixels());
    PrefetchTile(job.source, job.stride, job.w, job.h);
    PrefetchTileForWriting(job.reference, job.ReferenceStride(), job.w, job.h);
}

void HostCaptureSession::SetTileCodingLanes(unsigned lanes) {
    MutexLock lock(slotMutex_);
    codingLanes_ = std::make_unique<TileCodingLanes>(lanes);
    laneScratch_.resize(codingLanes_->Count());
}

bool HostCaptureSession::TakesHandoff(const TileCodingFrame& frame, uint32_t index) const {
    // A tile that waited for room in a frame has stood still since its change, however
    // its change began.
    return frame.bypass && changes_.Streak(index) >= 2 && !changes_.StillWaiting(index);
}

void HostCaptureSession::ReadTileFacts(const TileCodingFrame& frame, const codec::TileCodecJob& job,
                                       bool handoff, TileFacts& facts) const {
    facts.uniform = TileIsUniform(job.source, job.stride, job.w, job.h);
    facts.scan.count = 0;
    const bool solid = job.IsFull() && facts.uniform && frame.solidOptimization;
    if (!solid && !handoff && job.IsFull() &&
        (frame.solidOptimization || frame.paletteOptimization)) {
        codec::ScanTileColours(job.source, job.stride, facts.scan);
    }
    // Only the ladder reads sharpness: a solid tile, one handed to video and one whose
    // colour fixes its rung skip the edge count.
    const bool ladder = !solid && !handoff && !(facts.scan.count == 1 && frame.solidOptimization);
    const uint32_t height = geometry_.height;
    facts.sharp =
        job.y < 33 || (height >= 81 && job.y >= height - 60) ||
        (ladder && codec::LadderReadsSharpness(facts.scan.count, frame.paletteOptimization) &&
         TileHasSharpEdges(job.source, job.stride, job.w, job.h));
}

codec::TileLadderInputs HostCaptureSession::LadderInputs(const TileCodingFrame& frame,
                                                         const TileFacts& facts,
                                                         uint64_t recordBytes) const {
    codec::TileLadderInputs in;
    in.colourCount = facts.scan.count;
    in.paletteOptimization = frame.paletteOptimization;
    in.heavy = frame.lossiness.heavy;
    in.dirtyTiles = frame.dirtyTiles;
    in.frame.sharp = facts.sharp;
    in.frame.busy = frame.lossiness.busy;
    in.frame.lossyLevel = frame.lossiness.level;
    in.frame.churnRun = changes_.Runs().churnRun;
    in.frame.recordBytes = recordBytes;
    in.frame.frameBudget = frame.budget;
    return in;
}

void HostCaptureSession::SketchChangedTiles(const TileCodingFrame& frame) {
    const std::vector<uint32_t>& tiles = frame.tiles;
    sketches_.Start(tiles.size());
    const uint64_t start = records_.Size();
    const uint64_t limit = records_.TileLimit();
    const double guess = sketches_.BytesPerTile();
    // The first round reads every tile and codes it for the step the last frame's bytes
    // per tile predict.
    codingLanes_->Run(tiles.size(), [&](size_t position, unsigned lane) {
        const uint32_t index = tiles[position];
        const codec::TileCodecJob job =
            geometry_.TileJob(index, frame.slot.pixels.data(), reference_.Pixels());
        const bool handoff = TakesHandoff(frame, index);
        TileFacts& facts = sketches_.Facts(position);
        ReadTileFacts(frame, job, handoff, facts);
        const bool ladder = !handoff && !TileAllZero(job.source, job.stride, job.w, job.h) &&
                            !(job.IsFull() && facts.uniform && frame.solidOptimization) &&
                            !(facts.scan.count == 1 && frame.solidOptimization);
        sketches_.SetMayTakeLadder(position, ladder);
        const auto predicted = start + static_cast<uint64_t>(guess * double(position));
        // A tile the frame will likely have no room for is not coded ahead.
        if (ladder && predicted < limit) {
            CodeTileAhead(frame, position, predicted, laneScratch_[lane]);
        }
    });
    // Later rounds walk the tiles with the sizes coded so far and code each tile whose
    // predicted step has no coding yet.
    struct Wanted {
        size_t position;
        uint64_t recordBytes;
    };
    std::vector<Wanted> wanted;
    for (int round = 0; round < kCodingAheadRounds; ++round) {
        wanted.clear();
        uint64_t bytes = start;
        for (size_t position = 0; position < tiles.size(); ++position) {
            if (!sketches_.MayTakeLadder(position)) {
                bytes += kShortRecordBytes;
                continue;
            }
            if (bytes >= limit) {
                break;
            }
            const uint32_t step = codec::BudgetStep(bytes, frame.budget);
            if (sketches_.CodingFor(position, step) == nullptr) {
                wanted.push_back({position, bytes});
            }
            bytes += sketches_.RecordSizeNear(position, step);
        }
        if (wanted.empty()) {
            break;
        }
        codingLanes_->Run(wanted.size(), [&](size_t item, unsigned lane) {
            CodeTileAhead(frame, wanted[item].position, wanted[item].recordBytes,
                          laneScratch_[lane]);
        });
    }
}

void HostCaptureSession::CodeTileAhead(const TileCodingFrame& frame, size_t position,
                                       uint64_t recordBytes, codec::TileCodecScratch& scratch) {
    codec::TileCodecJob job =
        geometry_.TileJob(frame.tiles[position], frame.slot.pixels.data(), reference_.Pixels());
    TileSketches::Coding& coding = sketches_.AddCoding(position);
    for (int row = 0; row < job.h; ++row) {
        std::memcpy(coding.reference.data() + row * kTileRowBytes, job.ReferenceRow(row),
                    size_t(job.w) * 4);
    }
    job.reference = coding.reference.data();
    job.referenceStride = kTileRowBytes;
    coding.step = codec::BudgetStep(recordBytes, frame.budget);
    coding.record.clear();
    const TileFacts& facts = sketches_.Facts(position);
    coding.result = codec::CodeTileOnLadder(LadderInputs(frame, facts, recordBytes), facts.scan,
                                            job, scratch, coding.record);
}

codec::TileCodecResult HostCaptureSession::CodeOnLadder(const TileCodingFrame& frame,
                                                        size_t position, const TileFacts& facts,
                                                        const codec::TileCodecJob& job) {
    const uint64_t recordBytes = records_.Size();
    const TileSketches::Coding* ahead =
        frame.sketched ? sketches_.CodingFor(position, codec::BudgetStep(recordBytes, frame.budget))
                       : nullptr;
    if (ahead == nullptr) {
        return codec::CodeTileOnLadder(LadderInputs(frame, facts, recordBytes), facts.scan, job,
                                       codecBuffers_, records_.Buffer());
    }
    std::vector<uint8_t>& records = records_.Buffer();
    const size_t offset = records.size();
    records.resize(offset + ahead->record.size());
    sketches_.Take(*ahead, offset, job);
    return ahead->result;
}

void HostCaptureSession::CodeOneTile(TileCodingFrame& frame, size_t position) {
    const uint32_t index = frame.tiles[position];
    codec::TileCodecJob job =
        geometry_.TileJob(index, frame.slot.pixels.data(), reference_.Pixels());

    if (const char* reason = RefusalOf(frame, job, index)) {
        RefuseTile(frame, job, index, reason);
        return;
    }
    reference_.NoteSent(index, frame.generation, static_cast<uint32_t>(frameSequence_));

    const bool handoff = TakesHandoff(frame, index);
    TileFacts read;
    if (!frame.sketched) {
        ReadTileFacts(frame, job, handoff, read);
    }
    const TileFacts& facts = frame.sketched ? sketches_.Facts(position) : read;
    if (job.IsFull() && facts.uniform && frame.solidOptimization && !handoff) {
        CodeSolidTile(frame, job, index, codec::LoadPixel(job.source));
        return;
    }
    if (handoff) {
        HandTileToVideo(frame, job, index);
        return;
    }
    ownership_.Reclaim(index);

    if (facts.scan.count == 1 && frame.solidOptimization) {
        CodeSolidTile(frame, job, index, facts.scan.colours[0]);
        return;
    }
    const codec::TileCodecResult result = CodeOnLadder(frame, position, facts, job);
    SetDegraded(index, result.degraded);
    if (result.status != codec::TileCodecStatus::kRecordWritten) {
        return;
    }
    // A lossy DPCM tile keeps the screen's pixels as its reference, so it never differs
    // from it on a still screen: only the residual and 16-bit codings leave an
    // approximation there.
    if (result.degraded && result.mode != TileMode::Dpcm) {
        frame.approximated.push_back(index);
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
    if (!holds_.SolidLasted(index, codec::OpaqueColour(colour), frame.pass, frame.nowMs)) {
        // Held until the colour has lasted; the tile stays suspect meanwhile. It owes the
        // viewer its exact copy: a still screen brings no later picture to send it from,
        // so the capture loop deposits the picture again when the hold ends (and the mark
        // keeps it re-depositing should that picture still hold it).
        reference_.NoteHeld(index);
        SetDegraded(index, true);
        holdEnds_.RingNoLaterThan(holds_.HoldEndMs(index));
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
