#include <algorithm>

#include "capture/adaptive_quality_controller.h"
#include "capture/host_capture_session.h"
#include "capture/stream_profile_policy.h"
#include "foundation/session_globals.h"
#include "platform/clock.h"

namespace velmor {

void HostCaptureSession::ClearUnreadableTiles() {
    // The slot always carries the whole picture, so every frame judges every tile anew.
    std::lock_guard lock(tileEncoderMutex);
    std::fill(unreadableTiles.begin(), unreadableTiles.end(), 0);
    unreadableTileCount = 0;
}

void HostCaptureSession::NoteDeferredTiles(uint32_t count) {
    periodCounters.deferrals += count;
    ++periodCounters.framesWithDeferrals;
    const size_t tiles = size_t(tileColumns) * tileRows;
    std::lock_guard lock(tileEncoderMutex);
    if (unreadableTiles.size() != tiles) {
        unreadableTiles.assign(tiles, 0);
    }
    for (const int32_t tile : deferredTiles) {
        if (tile >= 0 && size_t(tile) < tiles) {
            unreadableTiles[size_t(tile)] = 1;
        }
    }
    unreadableTileCount =
        static_cast<uint32_t>(std::count(unreadableTiles.begin(), unreadableTiles.end(), 1));
}

void HostCaptureSession::AddFrameStatistics(const FrameHeader& header, uint64_t budget,
                                            size_t refineStart) {
    periodCounters.AddFrame(header.rawSize, budget, telemetry_.LastSendDurationUs(),
                            header.encodeMicros);
    AddPayloadByteClasses(recordBuffer, header.keyframe != 0, refineStart,
                          periodCounters.byteClasses);
    if (periodCounters.PeriodDue(platform::SteadyNowNs())) {
        EndStatisticsPeriod();
    }
}

void HostCaptureSession::EndStatisticsPeriod() {
    const auto& quality = analysis::AdaptiveQualityController::Instance();
    const auto profile = CreateStreamProfilePolicy(g_networkProfile.load());
    StreamPeriodFigures stream;
    stream.profileName = profile ? profile->GetName() : "?";
    stream.frameBudget = budget_.Bytes();
    stream.queueDelayMs = budget_.QueueDelayEstimateMs();
    stream.queueDelayPeakMs = budget_.QueueDelayPeakMs();
    stream.smoothedRttMs = telemetry_.SmoothedRttMs();
    stream.baselineRttMs = quality.BaselineRttMs();
    stream.acks = telemetry_.TakeAckCount();
    stream.congested = quality.Congested();
    stream.severe = quality.Severe();
    stream.bytesInFlight = telemetry_.BytesInFlight();
    LogStreamPeriod(periodCounters, stream);

    VideoPeriodFigures video;
    videoPlane_.TakePeriodFigures(video);
    video.bitrate = videoBitrate_.Bitrate();
    video.lastSentSequence = viewerVideo_.LastSentSequence();
    video.lastDecodedSequence = viewerVideo_.LastDecodedSequence();
    LogVideoPeriod(video);

    TileCensusInput input;
    input.columns = tileColumns;
    input.rows = tileRows;
    input.frameSequence = frameSequence;
    input.framesInPeriod = frameSequence > lastCensusFrame ? frameSequence - lastCensusFrame : 0;
    input.tileLastSentFrame = reference_.LastSentFrames();
    input.degradedTiles = refine_.Marks();
    input.videoLoanGeneration = ownership_.LoanGenerations();
    const PlaneOwnershipLedger::PeriodCounts records = ownership_.TakePeriodCounts();
    lastCensusFrame = frameSequence;
    if (const auto census = TakeTileCensus(input)) {
        CensusPeriodFigures figures;
        figures.columns = tileColumns;
        figures.rows = tileRows;
        figures.framesInPeriod = input.framesInPeriod;
        figures.degradedCounter = refine_.ResyncPending(census->degraded);
        {
            std::lock_guard lock(tileEncoderMutex);
            figures.unreadableTiles = unreadableTileCount;
        }
        figures.planeDesyncCount = planeDesyncCount;
        figures.handoffRecordCount = records.handoffRecords;
        figures.refreshRecordCount = records.refreshRecords;
        figures.tilesRefinedInSession = refine_.RefinedInSession();
        LogTileCensus(*census, periodCounters, figures);
    }
    LogCopyRectPeriod();

    periodCounters.StartPeriod(platform::SteadyNowNs());
    planeDesyncCount = 0;
    refusalLogsThisPeriod = 0;
    refineDeferLogsThisPeriod = 0;
    refineProvenanceLogsThisPeriod = 0;
}

}  // namespace velmor
