// Checks a viewer's plane digest against the host's ownership bookkeeping and queues
// the rows that disagree for repair by the maintenance pass.

#include <algorithm>
#include <optional>
#include <string>

#include "base/logger.h"
#include "capture/plane_ownership_ledger.h"
#include "capture/sync_diagnostics.h"
#include "platform/clock.h"

namespace velmor {

namespace {

// The statistics line is written once more than this has passed, so at least five seconds apart.
constexpr int64_t kStatsPeriodNs = 4'999'999'999;
constexpr uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
// Cap on rows waiting for repair; further differing rows are counted but not queued until the
// queue drains.
constexpr size_t kMaxRepairRows = 32;
// Only the first dozen tiles of a row are described in the mismatch log.
constexpr size_t kDetailTiles = 12;

// Adjacent tiles merge into one trace run when their four counters and arbitration result all
// match; the derived fields of TilePlaneState are not compared.
bool SameRun(const TilePlaneState& a, uint8_t resultA, const TilePlaneState& b, uint8_t resultB) {
    return a.exactGeneration == b.exactGeneration && a.videoGeneration == b.videoGeneration &&
           a.exactSequence == b.exactSequence && a.videoSequence == b.videoSequence &&
           resultA == resultB;
}

}  // namespace

// Rebuilds the viewer's 64-bit mask hash from the header's reserved bytes, byte i filling bits 8i
// to 8i + 7, so the first byte is the lowest.
uint64_t DigestMaskHash(const PlaneDigestWatermarkedHeader& header) {
    uint64_t hash = 0;
    for (size_t i = 0; i < header.reserved.size(); ++i) {
        hash |= uint64_t{header.reserved[i]} << (8 * i);
    }
    return hash;
}

// Logs one line per grid row, its tiles run-length encoded as
// column:length:exactGen:videoGen:exactSeq:videoSeq:result with runs separated by commas; a row of
// five tiles whose first three and last two agree gives two runs starting 0:3 and 3:2. Nothing is
// logged unless both spans hold exactly columns * rows entries.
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

void PlaneOwnershipLedger::VerifyDigest(const PlaneDigestWatermarkedHeader& header,
                                        std::span<const uint8_t> rowBytes, DigestTrace* trace) {
    // A digest for another grid size is dropped without being counted, since its tiles would not
    // line up with the ledger's.
    const size_t n = TileCount();
    if (n == 0 || header.columns != static_cast<uint16_t>(columns_) ||
        header.rows != static_cast<uint16_t>(rows_)) {
        return;
    }
    // Every digest for this grid counts as received, even one skipped below, and may trigger the
    // periodic statistics line.
    ++digests_.received;
    LogDigestStatisticsWhenDue();
    // A zero watermark names no ownership state to compare against.
    if (header.watermark == 0) {
        ++digests_.withoutWatermark;
        return;
    }
    const std::optional<Reference> reference = ReferenceAt(header.watermark);
    if (!reference) {
        ++digests_.expired;
        common::Logger::GetCoreLogger()->warn(
            "HostCaptureSession: plane digest watermark {} is outside retained history "
            "(current={}, retained={}); comparison skipped.",
            header.watermark, recordSequence_, history_.size());
        return;
    }
    // A reference that fails HasEntries for this tile count is skipped without being counted as
    // compared.
    if (!reference->HasEntries(n)) {
        return;
    }
    ++digests_.compared;

    const uint64_t presented = header.presentedGeneration;
    std::vector<uint8_t> hostRowCounts(rows_, 0);
    if (trace != nullptr) {
        trace->states.reserve(n);
        trace->results.reserve(n);
    }
    uint64_t hash = kFnvOffsetBasis;
    // Tile counters come from the snapshot the watermark names, but wasExact comes from the
    // previous arbitration and each result is stored back, so earlier digests feed into later
    // comparisons.
    for (size_t i = 0; i < n; ++i) {
        const TilePlaneState state =
            MakeHostTilePlaneState((*reference->exactGeneration)[i],
                                   (*reference->videoGeneration)[i], (*reference->exactSequence)[i],
                                   (*reference->videoSequence)[i], lastArbitration_[i] != 0);
        const uint8_t result = ArbitrateTile(state, presented) ? 1 : 0;
        lastArbitration_[i] = result;
        if (trace != nullptr) {
            trace->states.push_back(state);
            trace->results.push_back(result);
        }
        // Per-row counts of tiles resolved to 1, saturating at 255 to fit the byte the viewer
        // sends for each row.
        if (result == 1 && hostRowCounts[i / columns_] < 255) {
            ++hostRowCounts[i / columns_];
        }
        // Results are folded in tile order, xor then multiply as in FNV-1a, to match the hash
        // carried in the header.
        hash = (hash ^ result) * kFnvPrime;
    }
    if (hash != DigestMaskHash(header)) {
        ReportDigestMismatch(hostRowCounts, rowBytes, presented, *reference);
    }
}

std::optional<PlaneOwnershipLedger::Reference> PlaneOwnershipLedger::ReferenceAt(
    uint64_t watermark) const {
    // The current watermark refers to the live arrays rather than a copy, so the reference holds
    // only while they stay unchanged.
    if (watermark == recordSequence_) {
        return Reference{&exactGeneration_, &videoGeneration_, &exactSequence_, &videoSequence_};
    }
    // Newest snapshots are searched first; a watermark dropped from the bounded history yields
    // nothing.
    const auto snapshot = std::find_if(history_.rbegin(), history_.rend(),
                                       [&](const Snapshot& s) { return s.watermark == watermark; });
    if (snapshot == history_.rend()) {
        return std::nullopt;
    }
    return Reference{&snapshot->exactGeneration, &snapshot->videoGeneration,
                     &snapshot->exactSequence, &snapshot->videoSequence};
}

void PlaneOwnershipLedger::LogDigestStatisticsWhenDue() {
    const int64_t now = platform::SteadyNowNs();
    // The first call only seeds the clock. The counters printed are running totals and are not
    // reset here.
    if (lastDigestStatsTime_ == 0) {
        lastDigestStatsTime_ = now;
    }
    if (now - lastDigestStatsTime_ > kStatsPeriodNs) {
        common::Logger::GetCoreLogger()->info(
            "[PLANE-DIGEST 5s] received={} compared={} skipped(noWatermark={} expired={}) "
            "mismatches={} historyDepth={} recordSeq={}",
            digests_.received, digests_.compared, digests_.withoutWatermark, digests_.expired,
            digests_.mismatches, history_.size(), recordSequence_);
        lastDigestStatsTime_ = now;
    }
}

// Exact and video generations come from the referenced snapshot, while the submitted generation is
// read from the live array.
std::string PlaneOwnershipLedger::RowTileText(const Reference& reference, size_t row) const {
    std::string text;
    for (size_t column = 0; column < columns_ && column < kDetailTiles; ++column) {
        const size_t i = row * columns_ + column;
        if (!text.empty()) {
            text += ' ';
        }
        text += fmt::format("{}:e{}/v{}/sub{}", column, (*reference.exactGeneration)[i],
                            (*reference.videoGeneration)[i], videoSubmittedGeneration_[i]);
    }
    return text;
}

void PlaneOwnershipLedger::ReportDigestMismatch(const std::vector<uint8_t>& hostRowCounts,
                                                std::span<const uint8_t> rowBytes,
                                                uint64_t presented, const Reference& reference) {
    ++digests_.mismatches;
    // The mismatch is counted even when the viewer sent no row bytes, but then nothing is compared
    // or queued.
    if (rowBytes.empty()) {
        return;
    }
    // Only rows present on both sides are compared.
    const size_t compared = std::min(hostRowCounts.size(), rowBytes.size());
    size_t differing = 0;
    size_t queued = 0;
    std::optional<size_t> firstDiffering;
    {
        // The queue is shared with AppendRepairRows, which drains it under the same mutex.
        MutexLock lock(repairRowsMutex_);
        for (size_t row = 0; row < compared; ++row) {
            if (rowBytes[row] == hostRowCounts[row]) {
                continue;
            }
            ++differing;
            if (!firstDiffering) {
                firstDiffering = row;
            }
            const auto value = static_cast<uint16_t>(row);
            // A row already waiting is not queued twice.
            if (repairRows_.size() < kMaxRepairRows &&
                std::find(repairRows_.begin(), repairRows_.end(), value) == repairRows_.end()) {
                repairRows_.push_back(value);
                ++queued;
            }
        }
    }
    auto logger = common::Logger::GetCoreLogger();
    if (firstDiffering && diagnostics_.GetMode() != syncdiag::Mode::kDisabled) {
        logger->warn(
            "[SYNC-TILE-STATE] row={} hostExact={} viewerExact={} presentedGen={} | "
            "tx:exactSent/videoSent/videoSubmitted {}",
            *firstDiffering, hostRowCounts[*firstDiffering], rowBytes[*firstDiffering], presented,
            RowTileText(reference, *firstDiffering));
    }
    // The violation is recorded even when no row differs, which happens when the hash disagrees
    // but every row count matches.
    diagnostics_.NoteViolation(syncdiag::Violation::kViewerHostStateMismatch,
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
        presented, differing, compared, queued, digests_.mismatches, digests_.received);
}

}  // namespace velmor
