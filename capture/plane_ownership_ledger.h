#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_annotations.h"
#include "capture/damage_rect.h"
#include "codec/tile_plane_state.h"
#include "protocol/plane_digest_messages.h"

namespace velmor {

namespace syncdiag {
class Diagnostics;
}

// A tile as the host's bookkeeping (live or a snapshot) describes it: the host holds the
// pixels of the newest exact generation it sent.
TilePlaneState MakeHostTilePlaneState(uint64_t exactGeneration, uint64_t videoGeneration,
                                      uint64_t exactSequence, uint64_t videoSequence,
                                      bool wasExact);

// The ownership mask hash a plane digest reports.
uint64_t DigestMaskHash(const PlaneDigestWatermarkedHeader& header);

// Logs one line per tile row with runs of tiles that share their four ownership values
// and their arbitration result; nothing unless both lists hold columns x rows entries.
void LogPlaneDigestTrace(std::string_view side, uint64_t source, uint16_t columns, uint16_t rows,
                         uint64_t hash, uint64_t digestGeneration, uint64_t arbitrationGeneration,
                         uint64_t snapshot, std::span<const TilePlaneState> states,
                         std::span<const uint8_t> results);

// The host's record of which plane each tile of the picture belongs to, as the viewers
// learn it from the tile records: the tiles lent to the video plane and the generation
// they were lent at, the newest exact and video generation each tile was announced with
// and the record sequence of that announcement, the watermark of the last frame and the
// snapshots behind it, and the checks of the viewers' plane digests against them, with
// the rows that disagree queued for repair.
//
// Threads and locks: the caller holds the capture session's slotMutex_ for every call but
// the ones named below; that is the encode thread (frames, keyframes, maintenance) and
// the viewers' upstream readers (VerifyDigest). MaxHandoffGeneration and LentTiles read
// atomics from any thread. NoteVideoSubmission may run beside the encode thread: it raises its
// entries through atomic references. The repair rows are also under repairRowsMutex_, a leaf held
// only inside these calls.
class PlaneOwnershipLedger {
  public:
    // Asks the tile encoder to send a tile exactly again: the viewer's copy of an
    // exact-owned tile is not to be trusted.
    using OweExactCopy = std::function<void(uint32_t tile)>;

    // The digest checks of the session's life.
    struct DigestStatistics {
        uint64_t received = 0;
        uint64_t compared = 0;
        uint64_t mismatches = 0;
        uint64_t withoutWatermark = 0;
        uint64_t expired = 0;
    };

    // The records of one statistics period.
    struct PeriodCounts {
        uint32_t handoffRecords = 0;
        uint64_t refreshRecords = 0;
    };

    // What a digest comparison saw tile by tile, for the trace.
    struct DigestTrace {
        std::vector<TilePlaneState> states;
        std::vector<uint8_t> results;
    };

    // A digest mismatch is reported to `diagnostics`, which must outlive the ledger.
    PlaneOwnershipLedger(OweExactCopy oweExactCopy, syncdiag::Diagnostics& diagnostics);

    // A new picture size: every tile starts exact and unannounced, the history and the
    // pending work are dropped.
    void Reset(uint32_t width, uint32_t height, uint32_t columns, uint32_t rows);

    // Loans. Lend lends a tile of the picture to the video plane at `generation` and
    // appends its hand-off record; false when the tile is outside the picture or already
    // lent. Reclaim marks a tile sent exact again.
    bool Lend(size_t tile, uint64_t generation, std::vector<uint8_t>& records);
    void Reclaim(size_t tile);
    void ReclaimAll();
    // How many tiles are lent to the video plane; from any thread.
    size_t LentTiles() const { return lentTiles_.load(); }
    bool IsLent(size_t tile) const {
        return tile < loanGeneration_.size() && loanGeneration_[tile] != 0;
    }
    uint64_t LoanGeneration(size_t tile) const { return loanGeneration_[tile]; }
    std::span<const uint64_t> LoanGenerations() const { return loanGeneration_; }
    // The newest generation a video plane record announced for the tile.
    uint64_t VideoGeneration(size_t tile) const { return videoGeneration_[tile]; }
    // The newest generation any hand-off announced.
    uint64_t MaxHandoffGeneration() const { return maxHandoffGeneration_.load(); }
    // The host's view of a tile from the live bookkeeping.
    TilePlaneState TileState(size_t tile) const;
    uint64_t RecordSequence() const { return recordSequence_; }

    // Keyframes, going out as frame `frameSequence`. A tile keyframe takes every tile
    // back to the exact plane at `generation`, unless the video plane keeps its loans (a
    // keyframe under the tile video bypass). A full-frame video keyframe lends every tile
    // at `generation`.
    void BookTileKeyframe(uint64_t generation, bool videoKeepsLoans, uint64_t frameSequence);
    void LendAllForFullFrameVideo(uint64_t generation, uint64_t frameSequence);
    bool HoldsExactTile() const;

    // The last step of a tile frame, going out as frame `frameSequence`: books what its
    // records announce (generation is the frame's, unless a generation context record
    // says otherwise) and sets right every
    // tile whose announced plane disagrees with its loan: an exact one is owed an exact
    // copy, a lent one is announced again by the next maintenance pass. Answers the
    // number of disagreements.
    uint64_t BookEmittedRecords(std::span<const uint8_t> records, uint64_t generation,
                                uint64_t frameSequence);
    // Appends the watermark record and keeps a snapshot under it; false when nothing was
    // booked since the last one.
    bool AppendWatermark(std::vector<uint8_t>& records);

    // The maintenance records of a frame with the video plane in use: the pending
    // hand-offs, the repair of the rows a digest found wrong, and a sweep that announces
    // every lent tile again about once a period (shorter while the screen moves, longer
    // while every viewer reports digests). Answers the records appended.
    int AppendMaintenanceRecords(std::vector<uint8_t>& records, bool digestsReported,
                                 int64_t lastCaptureNs);

    // For viewers that skipped the tile frames after `intactThrough` (0: they cannot say
    // which): every lent tile's hand-off goes out again with the next maintenance
    // records, and every other tile that a frame after it drew (every tile, for 0) is
    // owed an exact copy. A tile no record touched since is as the viewers hold it.
    void RepairTilesChangedAfter(uint64_t intactThrough);

    // A viewer's plane digest against the bookkeeping at the digest's watermark: counts
    // it, and on a mismatch queues the differing rows for repair and reports it. Fills
    // `trace` when given.
    void VerifyDigest(const PlaneDigestWatermarkedHeader& header, std::span<const uint8_t> rowBytes,
                      DigestTrace* trace);
    DigestStatistics DigestStatisticsSoFar() const { return digests_; }

    // Raises the generation last submitted to the video encoder for the tiles `rects`
    // touch; the digest report shows it.
    void NoteVideoSubmission(std::span<const DamageRect> rects, uint64_t generation);

    PeriodCounts TakePeriodCounts();

  private:
    // The bookkeeping a viewer holds once it applied every record up to the watermark.
    struct Snapshot {
        uint64_t watermark = 0;
        std::vector<uint64_t> exactGeneration;
        std::vector<uint64_t> videoGeneration;
        std::vector<uint64_t> exactSequence;
        std::vector<uint64_t> videoSequence;
    };
    // The four arrays a comparison reads: the live bookkeeping or a snapshot.
    struct Reference {
        const std::vector<uint64_t>* exactGeneration;
        const std::vector<uint64_t>* videoGeneration;
        const std::vector<uint64_t>* exactSequence;
        const std::vector<uint64_t>* videoSequence;

        bool HasEntries(size_t n) const {
            return exactGeneration->size() == n && videoGeneration->size() == n &&
                   exactSequence->size() == n && videoSequence->size() == n;
        }
    };

    size_t TileCount() const { return size_t{columns_} * rows_; }
    bool TileInsideFrame(size_t tile) const;
    void AppendHandoffRecord(size_t tile, std::vector<uint8_t>& records);
    void ApplyHandoffRule(size_t tile, uint64_t generation);
    uint32_t AppendRepairRows(std::vector<uint8_t>& records);
    // None when the last sweep step was too recent.
    uint64_t AppendRefreshSweep(std::vector<uint8_t>& records, bool digestsReported,
                                int64_t lastCaptureNs);
    // The bookkeeping a digest at `watermark` describes: the live one or a snapshot.
    std::optional<Reference> ReferenceAt(uint64_t watermark) const;
    void LogDigestStatisticsWhenDue();
    std::string RowTileText(const Reference& reference, size_t row) const;
    void ReportDigestMismatch(const std::vector<uint8_t>& hostRowCounts,
                              std::span<const uint8_t> rowBytes, uint64_t presented,
                              const Reference& reference);

    OweExactCopy oweExactCopy_;
    syncdiag::Diagnostics& diagnostics_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t columns_ = 0;
    uint32_t rows_ = 0;

    // One entry a tile in each.
    std::vector<uint64_t> loanGeneration_;
    std::vector<uint64_t> exactGeneration_;
    std::vector<uint64_t> exactSequence_;
    std::vector<uint64_t> videoGeneration_;
    std::vector<uint64_t> videoSequence_;
    // The frame that last carried a record of the tile, or a whole picture.
    std::vector<uint64_t> lastDrawnFrame_;
    std::vector<uint8_t> announcedExact_;
    std::vector<uint8_t> lastArbitration_;
    std::vector<uint64_t> videoSubmittedGeneration_;  // raised through atomic_ref

    uint64_t recordSequence_ = 0;
    uint64_t lastWatermark_ = 0;
    std::atomic<uint64_t> maxHandoffGeneration_{0};
    // The non-zero entries of loanGeneration_, kept with it.
    std::atomic<size_t> lentTiles_{0};
    std::deque<Snapshot> history_;
    std::vector<int32_t> pendingHandoffs_;
    Mutex repairRowsMutex_;
    std::vector<uint16_t> repairRows_ GUARDED_BY(repairRowsMutex_);
    uint64_t refreshCursor_ = 0;
    int64_t lastRefreshTime_ = 0;
    PeriodCounts period_;
    DigestStatistics digests_;
    int64_t lastDigestStatsTime_ = 0;
};

}  // namespace velmor
