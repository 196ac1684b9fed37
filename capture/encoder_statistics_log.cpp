/*
 * Accumulates the encoder's per-period counters and formats the once-a-second log lines. AddFrame
 * adds each frame. PeriodDue starts a period on its first call and reports once a second has
 * elapsed. StartPeriod resets everything. The log functions only format what they are given,
 * dividing bytes by 1024 for KB and microseconds by 1000 for ms, with each average guarded against
 * zero frames.
 */
#include <algorithm>

#include "base/logger.h"
#include "capture/encoder_statistics.h"

namespace velmor {

namespace {

constexpr int64_t kStatisticsPeriodNs = 1'000'000'000;

// For example, 50,000 µs over 25 frames gives 2.0 ms.
double AverageMs(uint64_t sumMicros, uint32_t frames) {
    return frames == 0 ? 0.0 : static_cast<double>(sumMicros) / frames / 1000.0;
}

}  // namespace

void EncoderPeriodCounters::AddFrame(uint64_t rawBytes, uint64_t budget, uint32_t sendMicros,
                                     uint32_t encodeMicros) {
    payloadBytes += rawBytes;
    ++frames;
    // A frame exactly at its budget is not an overrun.
    if (rawBytes > budget) {
        ++overruns;
    }
    sendMicrosSum += sendMicros;
    sendMicrosMax = std::max(sendMicrosMax, sendMicros);
    encodeMicrosSum += encodeMicros;
    encodeMicrosMax = std::max(encodeMicrosMax, encodeMicros);
}

bool EncoderPeriodCounters::PeriodDue(int64_t nowNs) {
    // 0 means no period has started. The first call seeds the start and returns false, since the
    // elapsed time is then 0.
    if (periodStartNs == 0) {
        periodStartNs = nowNs;
    }
    return nowNs - periodStartNs >= kStatisticsPeriodNs;
}

void EncoderPeriodCounters::StartPeriod(int64_t nowNs) {
    *this = EncoderPeriodCounters{};
    periodStartNs = nowNs;
}

void LogStreamPeriod(const EncoderPeriodCounters& c, const StreamPeriodFigures& f) {
    const PayloadByteClasses& b = c.byteClasses;
    // Payload is shown in MB as bytes over 2^20. The KB figures use integer division and truncate.
    common::Logger::GetCoreLogger()->info(
        "[VIDEO-TX 1s] profile={} tier={}KB qDelay={:.1f}ms peak={:.1f}ms rtt={:.2f}ms "
        "base={:.2f}ms acks={} bp={}{} inflight={}KB frames={} payload={:.2f}MB | "
        "cap={:.1f}/{:.1f}ms enc={:.1f}/{:.1f}ms wait={:.1f}/{:.1f}ms send={:.1f}/{:.1f}ms | "
        "solidPal={}KB deltaFull={}KB escal={}KB lossless={}KB refine={}KB other={}KB | "
        "avgFrame={}KB overruns={}",
        f.profileName, f.frameBudget / 1024, f.queueDelayMs, f.queueDelayPeakMs, f.smoothedRttMs,
        f.baselineRttMs, f.acks, f.congested ? "warn" : "ok", f.severe ? "+severe" : "",
        f.bytesInFlight / 1024, c.frames, static_cast<double>(c.payloadBytes) / (1 << 20), 0.0, 0.0,
        AverageMs(c.encodeMicrosSum, c.frames), c.encodeMicrosMax / 1000.0, 0.0, 0.0,
        AverageMs(c.sendMicrosSum, c.frames), c.sendMicrosMax / 1000.0, b.solidPal / 1024,
        b.deltaFull / 1024, b.escal / 1024, b.lossless / 1024, b.refine / 1024, b.other / 1024,
        c.frames == 0 ? 0 : c.payloadBytes / c.frames / 1024, c.overruns);
}

void LogVideoPeriod(const VideoPeriodFigures& f) {
    if (f.framesEncoded == 0) {
        return;
    }
    auto logger = common::Logger::GetCoreLogger();
    // Dividing by framesEncoded is safe here because zero frames returned above.
    const double averageEncodeMs = static_cast<double>(f.encodeMicros) / f.framesEncoded / 1000.0;
    const std::string rate =
        f.rateControl ? fmt::format("{}kbps", f.rateControl->first / 1000) : "unreadable";
    const std::string mode = f.rateControl ? std::to_string(f.rateControl->second) : "?";
    // Lag is 0 whenever the decoded sequence is not behind the sent one.
    const uint32_t lag =
        f.lastSentSequence > f.lastDecodedSequence ? f.lastSentSequence - f.lastDecodedSequence : 0;
    logger->info(
        "[VIDEO-HW 1s] encFps={:.1f} encMbps={:.2f} targetMbps={:.2f} auKB={:.1f} encRate={} "
        "rcMode={} avgEnc={:.2f}ms kf={} hostSeq={} clientSeq={} lag={}",
        static_cast<double>(f.framesEncoded), f.bytesEncoded * 8 / 1e6, f.bitrate / 1e6,
        static_cast<double>(f.bytesEncoded) / f.framesEncoded / 1024.0, rate, mode, averageEncodeMs,
        f.keyframesEncoded, f.lastSentSequence, f.lastDecodedSequence, lag);
    logger->info("[VIDEO-ENCODER-LATENCY] lowLatencyEnabled=1 encodeMs={:.2f} queuedFrames={}",
                 averageEncodeMs, f.queuedFrames);
    if (f.rateControl && f.rateControl->first != 0 && f.bitrate != 0) {
        const uint32_t reported = f.rateControl->first;
        const uint32_t smaller = std::min(reported, f.bitrate);
        const uint32_t larger = std::max(reported, f.bitrate);
        // Warns when the two rates differ by more than a tenth of the smaller. Asking 10,000,000
        // and reading back 8,500,000 differs by 1,500,000, which exceeds 850,000, so it warns;
        // 9,500,000 would not.
        if (larger - smaller > smaller / 10.0) {
            logger->warn(
                "[VIDEO-HW] the encoder is not honouring the requested bitrate: asked={}kbps "
                "reports={}kbps -- the picture is budgeted from the media type, not from "
                "AdaptVideoEncoderBitrate",
                f.bitrate / 1000, reported / 1000);
        }
    }
}

// For a counter of 12 against 10 flagged tiles, this logs delta 2, stores 10 and returns 12.
int32_t ResyncDegradedCounter(std::atomic<int32_t>& counter, uint32_t actual) {
    const int32_t before = counter.load();
    if (before != static_cast<int32_t>(actual)) {
        common::Logger::GetCoreLogger()->warn(
            "[TILE-CENSUS] degraded counter drift: counter={} actual={} (delta={}) -- resyncing "
            "to the tile flags",
            before, actual, int64_t{before} - actual);
        counter.store(static_cast<int32_t>(actual));
    }
    return before;
}

void LogTileCensus(const TileCensus& t, const EncoderPeriodCounters& c,
                   const CensusPeriodFigures& f) {
    // Integer percentages: 7 stale of 20 centre tiles gives 35.
    const uint64_t centrePercent = t.centreTiles == 0 ? 0 : t.centreStale * 100ull / t.centreTiles;
    const uint64_t centreAverage = t.centreTiles == 0 ? 0 : t.centreAgeSum / t.centreTiles;
    common::Logger::GetCoreLogger()->info(
        "[TILE-CENSUS 1s] grid={}x{}={} fr/s={} | fresh<1s={} 1-3s={} 3-10s={} >10s={} | "
        "degraded={} (counter={}) videoPlane={} | oldest={}f at ({},{}) | centre ninth {} of {} "
        "stale>3s ({}%), avgAge={}f | slotUnreadable={} debtFrames={} debtTiles={} "
        "planeHandoffs={} planeDesync={} planeRepairs={} videoAsserts={} | REFINE backlog={} "
        "normal={}/s (session: normal={})",
        f.columns, f.rows, uint64_t{f.columns} * f.rows, f.framesInPeriod, t.fresh, t.oneToThree,
        t.threeToTen, t.older, t.degraded, f.degradedCounter, t.videoPlane, t.oldestAge, t.oldestX,
        t.oldestY, t.centreStale, t.centreTiles, centrePercent, centreAverage, c.deferrals,
        c.framesWithDeferrals, f.unreadableTiles, c.handoffs, f.planeDesyncCount,
        f.handoffRecordCount, f.refreshRecordCount, f.degradedCounter, c.tilesRefined,
        f.tilesRefinedInSession);
}

void LogCopyRectPeriod() {
    // Both reported counts are fixed at 0.
    common::Logger::GetCoreLogger()->info(
        "[COPYRECT 1s] {} displacement(s) replayed on the viewer instead of re-encoded; {} "
        "skipped (source still on the video plane, so the viewer's overlay copy would be "
        "stale).",
        0, 0);
}

}  // namespace velmor
