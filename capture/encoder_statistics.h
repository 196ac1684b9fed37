#pragma once

// Pieces of the tile encoder's once-a-second diagnostics that depend only on what they
// are given: the payload bytes by record kind, and the census of every tile's age,
// degradation and plane.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace velmor {

// Payload bytes of a period, by the kind of record that carried them.
struct PayloadByteClasses {
    uint64_t solidPal = 0;   // Solid and the palette modes
    uint64_t deltaFull = 0;  // YUV residuals
    uint64_t escal = 0;      // Yuv16
    uint64_t lossless = 0;   // Raw and Dpcm written by the per-tile pass
    uint64_t refine = 0;     // Raw and Dpcm written by the refine wave
    uint64_t other = 0;      // everything else, keyframe pictures and trailing bytes included
};

// Adds one frame's raw payload: a tile keyframe's whole picture counts as other;
// records starting at or after `refineStart` came from the refine wave.
void AddPayloadByteClasses(std::span<const uint8_t> payload, bool tileKeyframe, size_t refineStart,
                           PayloadByteClasses& classes);

struct TileCensusInput {
    uint32_t columns = 0;
    uint32_t rows = 0;
    uint64_t frameSequence = 0;
    uint64_t framesInPeriod = 0;  // frame sequences since the previous census
    std::span<const uint32_t> tileLastSentFrame;
    std::span<const uint8_t> degradedTiles;
    std::span<const uint64_t> videoLoanGeneration;
};

struct TileCensus {
    uint32_t fresh = 0;  // sent within the period (about one second)
    uint32_t oneToThree = 0;
    uint32_t threeToTen = 0;
    uint32_t older = 0;
    uint32_t degraded = 0;
    uint32_t videoPlane = 0;
    uint64_t oldestAge = 0;  // frames
    int32_t oldestX = -1;    // pixels; -1 when no tile is older than 0 frames
    int32_t oldestY = -1;
    uint32_t centreTiles = 0;  // the centre ninth of the grid
    uint32_t centreStale = 0;  // of those, not sent for three periods or more
    uint64_t centreAgeSum = 0;
};

// Ages count in frames from each tile's last send; a period is framesInPeriod frames.
// None for an empty grid, an empty period or a last-sent array that does not cover the
// grid. The degraded and video-plane arrays are read where they have an entry.
std::optional<TileCensus> TakeTileCensus(const TileCensusInput& input);

// The tile encoder's counters of one statistics period (about a second of frames).
struct EncoderPeriodCounters {
    uint64_t payloadBytes = 0;
    uint32_t frames = 0;
    uint32_t overruns = 0;  // frames whose raw payload exceeded their byte budget
    uint64_t sendMicrosSum = 0;
    uint32_t sendMicrosMax = 0;
    uint64_t encodeMicrosSum = 0;
    uint32_t encodeMicrosMax = 0;
    PayloadByteClasses byteClasses;
    uint64_t deferrals = 0;
    uint32_t framesWithDeferrals = 0;
    uint64_t handoffs = 0;
    uint32_t tilesRefined = 0;
    int64_t periodStartNs = 0;  // 0 = no period started

    // One frame that wrote a header: its raw payload, its budget and its timings.
    void AddFrame(uint64_t rawBytes, uint64_t budget, uint32_t sendMicros, uint32_t encodeMicros);
    // True once a second has passed since the period started; starts the first one.
    bool PeriodDue(int64_t nowNs);
    // A new period from `nowNs`, every counter back to 0.
    void StartPeriod(int64_t nowNs);
};

// What the stream line reports beside the period's counters.
struct StreamPeriodFigures {
    std::string_view profileName;  // "?" when there is no profile
    uint64_t frameBudget = 0;
    float queueDelayMs = 0;
    float queueDelayPeakMs = 0;
    float smoothedRttMs = 0;
    float baselineRttMs = 0;
    uint32_t acks = 0;
    bool congested = false;
    bool severe = false;
    uint32_t bytesInFlight = 0;
};
void LogStreamPeriod(const EncoderPeriodCounters& counters, const StreamPeriodFigures& figures);

// The video encoder's figures of the period; nothing is logged without frames.
struct VideoPeriodFigures {
    uint32_t framesEncoded = 0;
    uint64_t bytesEncoded = 0;
    uint64_t encodeMicros = 0;
    uint32_t keyframesEncoded = 0;
    uint32_t bitrate = 0;
    std::optional<std::pair<uint32_t, uint32_t>> rateControl;  // rate and mode when readable
    uint32_t queuedFrames = 0;
    uint32_t lastSentSequence = 0;
    uint32_t lastDecodedSequence = 0;
};
void LogVideoPeriod(const VideoPeriodFigures& figures);

// Brings the degraded-tile counter back to the tile flags when it drifted, with a
// warning; returns the counter as it was.
int32_t ResyncDegradedCounter(std::atomic<int32_t>& counter, uint32_t actual);

struct CensusPeriodFigures {
    uint32_t columns = 0;
    uint32_t rows = 0;
    uint64_t framesInPeriod = 0;
    int32_t degradedCounter = 0;  // before the resync
    uint32_t unreadableTiles = 0;
    uint64_t planeDesyncCount = 0;
    uint64_t handoffRecordCount = 0;
    uint64_t refreshRecordCount = 0;
    uint64_t tilesRefinedInSession = 0;
};
void LogTileCensus(const TileCensus& census, const EncoderPeriodCounters& counters,
                   const CensusPeriodFigures& figures);

// No copy rectangle is ever sent, so both of its counters stay 0.
void LogCopyRectPeriod();

}  // namespace velmor
