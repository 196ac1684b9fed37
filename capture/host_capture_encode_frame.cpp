#include <algorithm>
#include <limits>
#include <optional>

#include "base/logger.h"
#include "capture/cursor_info.h"
#include "capture/cursor_packet.h"
#include "capture/cursor_publisher.h"
#include "capture/host_capture_session.h"
#include "capture/link_frame_bytes.h"
#include "platform/clock.h"
#include "protocol/tile_frame_writer.h"

namespace velmor {

namespace {

constexpr int kCursorShipLogs = 5;
constexpr uint32_t kCursorShown = 1;

template <typename Narrow>
Narrow Saturate(int64_t value) {
    return static_cast<Narrow>(std::clamp<int64_t>(value, std::numeric_limits<Narrow>::min(),
                                                   std::numeric_limits<Narrow>::max()));
}

uint32_t MicrosBetween(int64_t fromNs, int64_t toNs) {
    return static_cast<uint32_t>(std::max<int64_t>(toNs - fromNs, 0) / 1000);
}

}  // namespace

// What a tile frame's assembly hands to the frame's header, log and statistics.
struct HostCaptureSession::TileFrameSummary {
    ChangedTiles changed;
    FrameBudget budget;
    TileCodingTotals totals;
    int32_t recordCount = 0;
    size_t refineStart = 0;
};

void HostCaptureSession::DecideVideoBypass(bool& bypass, bool& fullHevc) {
    bypass = videoPlane_.Enabled() && HasVideoEncoder() && VideoPlaneConfirmed();
    const bool hevc = videoPlane_.RunsHevc();
    fullHevc = bypass && hevc;
    auto logger = common::Logger::GetCoreLogger();
    if (fullHevc != fullFrameHevcPlane_) {
        fullFrameHevcPlane_ = fullHevc;
        keyframes_.Owe();
        logger->info("HostCaptureSession: full-frame HEVC plane {} (desktop tile stream {})",
                     fullHevc ? "enabled" : "disabled", fullHevc ? "suppressed" : "restored");
    }
    if (bypass != tileVideoBypass_) {
        tileVideoBypass_ = bypass;
        keyframes_.Owe();
        logger->info("HostCaptureSession: tile video bypass {} (all-viewer decode confirmation)",
                     bypass ? "enabled" : "disabled; restoring complete tile picture");
    }
}

// A frame this host has not sent names no picture it knows of, and a keyframe tells its
// viewers how far back it repairs in 16 bits: further back than that, every tile.
uint64_t HostCaptureSession::RepairedAfter(uint64_t intactThrough) const {
    if (intactThrough > frameSequence_ || NextFrameSequence() - intactThrough >= kRepairsNothing) {
        return 0;
    }
    return intactThrough;
}

bool HostCaptureSession::EncodeLatestReadyFrame(FrameHeader& header, std::vector<uint8_t>& payload,
                                                std::vector<uint8_t>* extraBytes, bool* extraFlag,
                                                uint32_t* extraCount) {
    const int64_t start = platform::SteadyNowNs();
    MutexLock slotLock(slotMutex_);
    // Declared after the lock, the claim ends (freeing the slot, or handing it back
    // ready) on every way out while slotMutex_ is still held.
    FrameIntake::ClaimedSlot claimed = ClaimNewestReadySlot();
    if (!claimed) {
        return false;
    }
    const FrameSlot& slot = *claimed;

    bool bypass = false;
    bool fullHevc = false;
    DecideVideoBypass(bypass, fullHevc);
    if (extraBytes != nullptr) {
        extraBytes->clear();
    }
    if (extraFlag != nullptr) {
        *extraFlag = false;
    }
    if (extraCount != nullptr) {
        *extraCount = 0;
    }
    DrainDirtyRects(slot.captureGeneration);

    const uint64_t g = slot.captureGeneration == 0 ? 1 : slot.captureGeneration;
    if (bypass && keyframes_.Due()) {
        // A viewer that asked for a keyframe skipped tile frames, or could not decode one,
        // and the video plane's keyframe carries no pixels: every lent tile is announced
        // again and every other tile that the frames it lacks drew is sent exact again,
        // as refinement. A tile keyframe would take every tile back from the video plane,
        // which a moving screen pays for with stale pictures until the tiles are lent
        // again. The full-frame plane lends every tile to its keyframe.
        uint16_t repairSpan = kRepairsNothing;
        if (const std::optional<uint64_t> intactThrough = keyframes_.TakePictureOwed();
            intactThrough && !fullHevc) {
            const uint64_t after = RepairedAfter(*intactThrough);
            ownership_.RepairTilesChangedAfter(after);
            repairSpan = after == 0 ? 0 : static_cast<uint16_t>(NextFrameSequence() - after);
        }
        EncodeVideoPlaneKeyframe(g, fullHevc, header);
        header.repairSpan = fullHevc ? 0 : repairSpan;
        payload.clear();
        if (!fullHevc) {
            // The keyframe carries no pixels, and the tiles keep their exact plane: the
            // picture's changes go out as tile records on the next turn. A capture that
            // delivers pictures only on damage brings no later one that would carry them.
            claimed.KeepReady();
        }
        return true;
    }
    // While the full-frame HEVC plane shows the desktop, the encode loop sends
    // maintenance frames only.
    if (fullFrameHevcPlane_ || slot.pixels.size() != geometry_.frameBytes ||
        !reference_.Fits(geometry_.frameBytes)) {
        return false;
    }

    statistics_.ClearUnreadable();
    deferrals_.StartFrame();
    records_.Clear();
    const int64_t analysisStart = platform::SteadyNowNs();

    const bool tileKeyframe = keyframes_.Due();
    records_.LimitTilesTo(LinkFrameBytes());
    FrameKind kind = FrameKind::Tiles;
    TileFrameSummary frame;
    frame.budget.bytes = budget_.Bytes();  // a keyframe leaves the budget alone
    if (tileKeyframe) {
        if (!EncodeTileKeyframe(slot, bypass, kind, frame.recordCount)) {
            return false;
        }
    } else if (!AssembleTileFrame(slot, bypass, frame)) {
        return false;
    }
    if (frame.totals.left > 0) {
        // A capture that delivers pictures only on damage brings no later one that would
        // carry the changed tiles this frame had no room for.
        claimed.KeepReady();
    }

    const std::span<const uint8_t> wire = records_.Compress();
    const auto wireSize = static_cast<uint32_t>(wire.size());
    FollowMotionRate(wireSize, tileKeyframe);
    if (frame.recordCount == 0 && bypass && !tileKeyframe) {
        return false;
    }

    header = FrameHeader{};
    header.width = geometry_.width;
    header.height = geometry_.height;
    header.recordCount = static_cast<uint32_t>(frame.recordCount);
    header.rawSize = static_cast<uint32_t>(records_.Size());
    header.wireSize = wireSize;
    header.prepareMicros = MicrosBetween(start, analysisStart);
    header.encodeMicros = MicrosBetween(analysisStart, platform::SteadyNowNs());
    header.frameSequence = ++frameSequence_;
    header.keyframe = tileKeyframe ? 1 : 0;
    header.engine = captureEngine_;
    header.sessionConstant = kFrameSessionConstant;
    header.kind = kind;
    header.compression = 0;
    header.repairSpan = 0;
    header.generation = g;
    payload.assign(wire.begin(), wire.end());

    if (tileKeyframe) {
        ++streamState_.keyframesPublished;
    }
    ++streamState_.framesPublished;
    if (!records_.Empty()) {
        common::Logger::GetCoreLogger()->debug(
            "[FRAME] #{:05d}{} | dirty={} scanned={} prot={} DEFERRED={} lossy={} lossless={} "
            "vdelta={} | budget={}KB raw={}KB wire={}KB | hw={} keyframe={} | degradedLeft={} "
            "firstDefer=({},{})",
            frameSequence_, header.keyframe != 0 ? " KEYFRAME" : "", frame.recordCount,
            frame.changed.edgeTilesTested, frame.changed.edgeTilesSharp, 0, frame.totals.lossy,
            frame.totals.lossless, frame.totals.vdelta, frame.budget.bytes / 1024,
            records_.Size() / 1024, wireSize / 1024, 0, header.keyframe, refine_.Pending(), -1, -1);
    }
    AddFrameStatistics(header, frame.budget.bytes, frame.refineStart);
    return tileKeyframe || !records_.Empty();
}

size_t HostCaptureSession::LinkFrameBytes() const {
    return velmor::LinkFrameBytes(telemetry_.DrainBytesPerSecond(),
                                  streamState_.quality.BaselineRttMs());
}

bool HostCaptureSession::AssembleTileFrame(const FrameSlot& slot, bool bypass,
                                           TileFrameSummary& frame) {
    frame.changed = FindChangedTiles(slot);
    const uint64_t g = frame.changed.generation;
    AppendCursorPositionRecord(frame.recordCount);
    VoteOnChangedTiles(frame.changed);
    frame.budget = ComputeFrameBudget(frame.changed, bypass);
    frame.totals = CodeChangedTiles(slot, frame.changed, frame.budget.bytes, bypass);
    frame.recordCount += static_cast<int32_t>(frame.totals.records);

    const uint32_t loans = LendRefusedTiles(g);
    frame.recordCount += static_cast<int32_t>(loans);
    statistics_.Counters().handoffs += loans;

    if (bypass) {
        frame.recordCount += ownership_.AppendMaintenanceRecords(
            records_.Buffer(), AnyViewerReportsPlaneDigest(), intake_.LastDepositTime());
    }
    frame.refineStart = records_.Size();
    const RefineWaveTotals lost = ResendLostTiles(slot, g, frame.budget);
    frame.recordCount += static_cast<int32_t>(lost.refined);
    uint32_t waveDeferrals = lost.deferred;
    uint32_t dirtyNonVideo = 0;
    if (RefineGateOpen(frame.changed, bypass, dirtyNonVideo)) {
        const RefineWaveTotals wave = RunRefineWave(slot, g, frame.budget, dirtyNonVideo);
        frame.recordCount += static_cast<int32_t>(wave.refined);
        waveDeferrals += wave.deferred;
    }
    const uint32_t deferrals = frame.totals.deferred + waveDeferrals;
    if (deferrals > 0) {
        NoteDeferredTiles(deferrals);
    }
    return CheckFramePayload(g, frame.recordCount);
}

void HostCaptureSession::AppendCursorPositionRecord(int32_t& recordCount) {
    CURSORINFO info;
    if (!pointer_.GetCursorInfo(&info)) {
        return;
    }
    const int64_t x = info.ptScreenPos.x - CapturedOrigin().x;
    const int64_t y = info.ptScreenPos.y - CapturedOrigin().y;
    const auto x32 = Saturate<int32_t>(x);
    const auto y32 = Saturate<int32_t>(y);
    if (x32 == lastShippedCursorX_ && y32 == lastShippedCursorY_) {
        return;
    }
    lastShippedCursorX_ = x32;
    lastShippedCursorY_ = y32;
    if (cursorShipLogs_.fetch_add(1) < kCursorShipLogs) {
        common::Logger::GetCoreLogger()->info(
            "[REMOTE-HAND] Host shipped cursor position ({}, {}) on a video frame.", x, y);
    }
    const bool hostMoved = hostcursor::IsHostMove(
        x32, y32, streamState_.remotePointer.x.load(), streamState_.remotePointer.y.load(),
        streamState_.remotePointer.lastInjectMs.load(), platform::SteadyNowMs());
    const std::vector<uint8_t> packet = hostcursor::BuildPosition(
        (info.flags & kCursorShown) != 0, Saturate<int16_t>(x), Saturate<int16_t>(y), hostMoved);
    TileRecordHeader head;
    head.mode = TileMode::CursorPosition;
    AppendTileRecord(records_.Buffer(), head, packet);
    ++recordCount;
}

uint32_t HostCaptureSession::LendRefusedTiles(uint64_t generation) {
    const int64_t nowMs = platform::SteadyNowMs();
    uint32_t lent = 0;
    for (const int32_t tile : deferrals_.ToVideo()) {
        if (tile < 0 || !ownership_.Lend(size_t(tile), generation, records_.Buffer())) {
            continue;
        }
        holds_.NoteLentToVideo(static_cast<uint32_t>(tile), nowMs);
        SetDegraded(static_cast<uint32_t>(tile), true);
        ++lent;
    }
    return lent;
}

void HostCaptureSession::FollowMotionRate(uint32_t wireSize, bool tileKeyframe) {
    const int32_t before = motionRateControl_.QualityPressure();
    const int32_t profile = streamState_.profile.load();
    if (profile < 1 || profile > 3) {
        motionRateControl_.Observe(wireSize, platform::SteadyNowMs(), tileKeyframe);
    } else {
        motionRateControl_.Reset();
    }
    const int32_t after = motionRateControl_.QualityPressure();
    if (after != before) {
        common::Logger::GetCoreLogger()->info(
            "[MOTION-RATE] AUTO target=8Mbps quality pressure={} (was {})", after, before);
    }
}

}  // namespace velmor
