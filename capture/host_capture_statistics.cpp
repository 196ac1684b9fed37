/*
 * Adds up each frame's encoder figures in period counters. When a period falls due, it logs
 * stream, video, tile-census and copy-rect summaries and then starts a new period.
 * AddFrameStatistics is the per-frame entry point: it checks the steady clock after each frame and
 * calls EndStatisticsPeriod once the period is due. NoteDeferredTiles puts deferral counts into
 * the same statistics object, along with the exact deferral figure and the grid's tile count.
 */
#include "capture/adaptive_quality_controller.h"
#include "capture/host_capture_session.h"
#include "capture/stream_profile_policy.h"
#include "platform/clock.h"

namespace velmor {

void HostCaptureSession::NoteDeferredTiles(uint32_t count) {
    statistics_.NoteDeferrals(count, deferrals_.Exact(), geometry_.Tiles());
}

void HostCaptureSession::AddFrameStatistics(const FrameHeader& header, uint64_t budget,
                                            size_t refineStart) {
    EncoderPeriodCounters& counters = statistics_.Counters();
    counters.AddFrame(header.rawSize, budget, telemetry_.LastSendDurationUs(), header.encodeMicros);
    // The record buffer's bytes are sorted into byte classes, told whether the frame is a keyframe
    // and where refineStart falls.
    AddPayloadByteClasses(records_.Buffer(), header.keyframe != 0, refineStart,
                          counters.byteClasses);
    if (counters.PeriodDue(platform::SteadyNowNs())) {
        EndStatisticsPeriod();
    }
}

void HostCaptureSession::EndStatisticsPeriod() {
    const auto& quality = streamState_.quality;
    const auto profile =
        CreateStreamProfilePolicy(streamState_.profile.load(), streamState_.lanOnly);
    StreamPeriodFigures stream;
    // A profile number that yields no policy is logged as "?" instead of dereferencing null.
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
    LogStreamPeriod(statistics_.Counters(), stream);

    VideoPeriodFigures video;
    videoPlane_.TakePeriodFigures(video);
    video.bitrate = videoBitrate_.Bitrate();
    video.lastSentSequence = viewerVideo_.LastSentSequence();
    video.lastDecodedSequence = viewerVideo_.LastDecodedSequence();
    LogVideoPeriod(video);

    TileCensusInput input;
    input.columns = geometry_.tileColumns;
    input.rows = geometry_.tileRows;
    input.frameSequence = frameSequence_;
    // This must be read before NoteCensus below moves the mark to the current frame; otherwise the
    // count would always come out as zero frames.
    input.framesInPeriod = statistics_.FramesSinceCensus(frameSequence_);
    input.tileLastSentFrame = reference_.LastSentFrames();
    input.degradedTiles = refine_.Marks();
    input.videoLoanGeneration = ownership_.LoanGenerations();
    const PlaneOwnershipLedger::PeriodCounts records = ownership_.TakePeriodCounts();
    statistics_.NoteCensus(frameSequence_);
    // The census block is skipped when TakeTileCensus yields nothing, but the copy-rect log and
    // the period restart still run.
    if (const auto census = TakeTileCensus(input)) {
        CensusPeriodFigures figures;
        figures.columns = geometry_.tileColumns;
        figures.rows = geometry_.tileRows;
        figures.framesInPeriod = input.framesInPeriod;
        figures.degradedCounter = refine_.ResyncPending(census->degraded);
        figures.unreadableTiles = statistics_.UnreadableCount();
        figures.planeDesyncCount = statistics_.PlaneDisagreements();
        figures.handoffRecordCount = records.handoffRecords;
        figures.refreshRecordCount = records.refreshRecords;
        figures.tilesRefinedInSession = refine_.RefinedInSession();
        LogTileCensus(*census, statistics_.Counters(), figures);
    }
    LogCopyRectPeriod();

    // The clock is read again here, after all the logging, so the new period starts when logging
    // ends.
    statistics_.StartPeriod(platform::SteadyNowNs());
}

}  // namespace velmor
