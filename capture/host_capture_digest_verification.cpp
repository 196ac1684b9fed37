// Checks a viewer's plane digest against the host's ownership bookkeeping and queues
// the rows that disagree for repair by the maintenance pass.

#include <algorithm>
#include <optional>
#include <string>

#include "base/logger.h"
#include "capture/host_capture_session.h"
#include "capture/sync_diagnostics.h"
#include "capture/time_units.h"
#include "platform/clock.h"

namespace velmor {

namespace {

constexpr uint16_t kTraceMarker = 0xD1A6;
constexpr int64_t kTraceHoldOffNs = 3'999'999'999;
constexpr int64_t kStatsPeriodNs = 4'999'999'999;
constexpr uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
constexpr size_t kMaxRepairRows = 32;
constexpr size_t kDetailTiles = 12;

uint64_t MaskHashOf(const PlaneDigestWatermarkedHeader& header) {
    uint64_t hash = 0;
    for (size_t i = 0; i < header.reserved.size(); ++i) {
        hash |= uint64_t{header.reserved[i]} << (8 * i);
    }
    return hash;
}

// The four arrays a comparison reads: the live bookkeeping or a history snapshot.
struct OwnershipReference {
    const std::vector<uint64_t>* exactGeneration;
    const std::vector<uint64_t>* videoGeneration;
    const std::vector<uint64_t>* exactSequence;
    const std::vector<uint64_t>* videoSequence;

    bool HasEntries(size_t n) const {
        return exactGeneration->size() == n && videoGeneration->size() == n &&
               exactSequence->size() == n && videoSequence->size() == n;
    }
};

TilePlaneState StateOf(const OwnershipReference& ref, size_t i, bool wasExact) {
    return MakeHostTilePlaneState((*ref.exactGeneration)[i], (*ref.videoGeneration)[i],
                                  (*ref.exactSequence)[i], (*ref.videoSequence)[i], wasExact);
}

bool SameRun(const TilePlaneState& a, uint8_t resultA, const TilePlaneState& b, uint8_t resultB) {
    return a.exactGeneration == b.exactGeneration && a.videoGeneration == b.videoGeneration &&
           a.exactSequence == b.exactSequence && a.videoSequence == b.videoSequence &&
           resultA == resultB;
}

}  // namespace

void LogPlaneDigestTrace(std::string_view side, uint64_t source, uint16_t columns, uint16_t rows,
                         uint64_t hash, uint64_t digestGeneration, uint64_t arbitrationGeneration,
                         uint64_t snapshot, std::span<const TilePlaneState> states,
                         std::span<const uint8_t> results) {
    const size_t n = size_t{columns} * rows;
    if (columns == 0 || rows == 0 || states.size() != n || results.size() != n) {
        return;
    }
    for (uint16_t row = 0; row < rows; ++row) {
        std::string runs;
        const size_t base = size_t{row} * columns;
        for (size_t column = 0; column < columns;) {
            const TilePlaneState& first = states[base + column];
            const uint8_t result = results[base + column];
            size_t length = 1;
            while (column + length < columns &&
                   SameRun(first, result, states[base + column + length],
                           results[base + column + length])) {
                ++length;
            }
            if (!runs.empty()) {
                runs += ',';
            }
            runs += fmt::format("{}:{}:{}:{}:{}:{}:{}", column, length, first.exactGeneration,
                                first.videoGeneration, first.exactSequence, first.videoSequence,
                                result);
            column += length;
        }
        common::Logger::GetCoreLogger()->info(
            "[PLANE-DIGEST-TRACE] side={} source={} cols={} rows={} hash={} digestGen={} "
            "arbGen={} snapshot={} row={} runs={}",
            side, source, columns, rows, hash, digestGeneration, arbitrationGeneration, snapshot,
            row, runs);
    }
}

namespace {

// Keeps the viewer's presented-generation timing; true when this digest is granted a trace.
bool NoteViewerDigestTiming(HostCaptureSession& session, uint64_t viewerKey,
                            const PlaneDigestWatermarkedHeader& header) {
    const int64_t now = platform::SteadyNowNs();
    std::lock_guard lock(session.viewerVideoMutex);
    HostCaptureSession::ViewerVideoState& viewer = session.viewerVideo[viewerKey];
    if (header.presentedGeneration > viewer.presentedGeneration) {
        viewer.presentedGeneration = header.presentedGeneration;
        if (viewer.lastGenerationAdvanceTime != 0) {
            const int64_t gapMs = (now - viewer.lastGenerationAdvanceTime) / kNsPerMs;
            viewer.generationIntervalMs =
                viewer.generationIntervalMs == 0
                    ? static_cast<uint32_t>(gapMs)
                    : static_cast<uint32_t>((gapMs + 3 * int64_t{viewer.generationIntervalMs}) / 4);
        }
        viewer.lastGenerationAdvanceTime = now;
    }
    viewer.lastDigestTime = now;
    if (header.marker == kTraceMarker &&
        (viewer.lastTraceTime == 0 || now - viewer.lastTraceTime > kTraceHoldOffNs)) {
        viewer.lastTraceTime = now;
        return true;
    }
    return false;
}

void LogDigestStatisticsWhenDue(HostCaptureSession& s) {
    const int64_t now = platform::SteadyNowNs();
    if (s.lastDigestStatsTime == 0) {
        s.lastDigestStatsTime = now;
    }
    if (now - s.lastDigestStatsTime > kStatsPeriodNs) {
        common::Logger::GetCoreLogger()->info(
            "[PLANE-DIGEST 5s] received={} compared={} skipped(noWatermark={} expired={}) "
            "mismatches={} historyDepth={} recordSeq={}",
            s.digestsReceived, s.digestsCompared, s.digestsWithoutWatermark, s.digestsExpired,
            s.digestMismatches, s.ownershipHistory.size(), s.recordSequence);
        s.lastDigestStatsTime = now;
    }
}

// The first differing row's tiles as the diagnostics recorder describes them.
std::string RowTileText(const HostCaptureSession& s, const OwnershipReference& ref, size_t row) {
    std::string text;
    const size_t columns = s.tileColumns;
    for (size_t column = 0; column < columns && column < kDetailTiles; ++column) {
        const size_t i = row * columns + column;
        const uint64_t submitted =
            i < s.videoSubmittedGeneration.size() ? s.videoSubmittedGeneration[i] : 0;
        if (!text.empty()) {
            text += ' ';
        }
        text += fmt::format("{}:e{}/v{}/sub{}", column, (*ref.exactGeneration)[i],
                            (*ref.videoGeneration)[i], submitted);
    }
    return text;
}

// Queues the differing rows for repair and reports the divergence.
void ReportDigestMismatch(HostCaptureSession& s, const std::vector<uint8_t>& hostRowCounts,
                          std::span<const uint8_t> rowBytes, uint64_t presented,
                          const OwnershipReference& ref) {
    ++s.digestMismatches;
    if (rowBytes.empty()) {
        return;
    }
    const size_t compared = std::min(hostRowCounts.size(), rowBytes.size());
    size_t differing = 0;
    size_t queued = 0;
    std::optional<size_t> firstDiffering;
    {
        std::lock_guard lock(s.repairRowsMutex);
        for (size_t row = 0; row < compared; ++row) {
            if (rowBytes[row] == hostRowCounts[row]) {
                continue;
            }
            ++differing;
            if (!firstDiffering) {
                firstDiffering = row;
            }
            const auto value = static_cast<uint16_t>(row);
            if (s.repairRows.size() < kMaxRepairRows &&
                std::find(s.repairRows.begin(), s.repairRows.end(), value) == s.repairRows.end()) {
                s.repairRows.push_back(value);
                ++queued;
            }
        }
    }
    auto logger = common::Logger::GetCoreLogger();
    if (firstDiffering &&
        syncdiag::Diagnostics::Instance().GetMode() != syncdiag::Mode::kDisabled) {
        logger->warn(
            "[SYNC-TILE-STATE] row={} hostExact={} viewerExact={} presentedGen={} | "
            "tx:exactSent/videoSent/videoSubmitted {}",
            *firstDiffering, hostRowCounts[*firstDiffering], rowBytes[*firstDiffering], presented,
            RowTileText(s, ref, *firstDiffering));
    }
    syncdiag::NoteViolation(syncdiag::Violation::kViewerHostStateMismatch,
                            syncdiag::Stage::kArbitrate, syncdiag::Plane::kCompositor, differing,
                            presented, syncdiag::kNoTile, 0, 0);
    if (firstDiffering) {
        logger->warn(
            "HostCaptureSession: first differing row={} hostExact={} viewerExact={} "
            "presentedGen={}",
            *firstDiffering, hostRowCounts[*firstDiffering], rowBytes[*firstDiffering], presented);
    }
    logger->warn(
        "HostCaptureSession: PLANE DIVERGENCE -- the viewer's mask hash disagrees with what we "
        "sent (presentedGen={}, {} of {} row(s) differ, {} queued for repair; {} mismatches of "
        "{} digests this session).",
        presented, differing, compared, queued, s.digestMismatches, s.digestsReceived);
}

}  // namespace

void HostCaptureSession::OnViewerPlaneDigest(uint64_t viewerKey,
                                             const PlaneDigestWatermarkedHeader& header,
                                             std::span<const uint8_t> rowBytes) {
    const bool traceGranted = NoteViewerDigestTiming(*this, viewerKey, header);
    if (!VideoPlaneConfirmed() || tileVideoBypass == 0) {
        return;
    }
    const uint64_t presented = header.presentedGeneration;
    std::vector<TilePlaneState> traceStates;
    std::vector<uint8_t> traceResults;
    {
        std::lock_guard slotLock(slotMutex);
        const size_t columns = tileColumns;
        const size_t n = columns * tileRows;
        if (n == 0 || videoLoanGeneration.size() != n || exactGeneration.size() != n ||
            header.columns != static_cast<uint16_t>(tileColumns) ||
            header.rows != static_cast<uint16_t>(tileRows)) {
            return;
        }
        ++digestsReceived;
        LogDigestStatisticsWhenDue(*this);

        if (header.watermark == 0) {
            ++digestsWithoutWatermark;
            return;
        }
        OwnershipReference ref{&exactGeneration, &videoGeneration, &exactSequence, &videoSequence};
        if (header.watermark != recordSequence) {
            auto snapshot = std::find_if(
                ownershipHistory.rbegin(), ownershipHistory.rend(),
                [&](const PlaneOwnershipSnapshot& s) { return s.watermark == header.watermark; });
            if (snapshot == ownershipHistory.rend()) {
                ++digestsExpired;
                common::Logger::GetCoreLogger()->warn(
                    "HostCaptureSession: plane digest watermark {} is outside retained history "
                    "(current={}, retained={}); comparison skipped.",
                    header.watermark, recordSequence, ownershipHistory.size());
                return;
            }
            ref = {&snapshot->exactGeneration, &snapshot->videoGeneration, &snapshot->exactSequence,
                   &snapshot->videoSequence};
        }
        if (!ref.HasEntries(n)) {
            return;
        }
        ++digestsCompared;

        if (lastArbitration.size() != n) {
            lastArbitration.assign(n, 0);
        }
        std::vector<uint8_t> hostRowCounts(tileRows, 0);
        if (traceGranted) {
            traceStates.reserve(n);
            traceResults.reserve(n);
        }
        uint64_t hash = kFnvOffsetBasis;
        for (size_t i = 0; i < n; ++i) {
            const TilePlaneState state = StateOf(ref, i, lastArbitration[i] != 0);
            const uint8_t result = ArbitrateTile(state, presented) ? 1 : 0;
            lastArbitration[i] = result;
            if (traceGranted) {
                traceStates.push_back(state);
                traceResults.push_back(result);
            }
            if (result == 1 && hostRowCounts[i / columns] < 255) {
                ++hostRowCounts[i / columns];
            }
            hash = (hash ^ result) * kFnvPrime;
        }
        if (hash != MaskHashOf(header)) {
            ReportDigestMismatch(*this, hostRowCounts, rowBytes, presented, ref);
        }
    }
    if (traceGranted) {
        LogPlaneDigestTrace("host", viewerKey, header.columns, header.rows, MaskHashOf(header),
                            presented, presented, 0, traceStates, traceResults);
    }
}

}  // namespace velmor
