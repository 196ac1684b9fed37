/*
 * Tracks per tile what the host has told a viewer: generation and record sequence of the latest
 * exact-class and video-class records, whether the tile is lent to the video plane, and the frame
 * that last drew it. BookEmittedRecords books each emitted batch and reconciles announcements with
 * loans, owing exact copies through the callback or queuing handoffs. AppendMaintenanceRecords
 * later writes those handoffs, rows queued by the digest check and a paced refresh sweep.
 * AppendWatermark stamps the running record sequence and keeps bounded snapshots for VerifyDigest.
 * Reset sizes every per-tile array, so it must precede any per-tile call.
 */
#include "capture/plane_ownership_ledger.h"

#include <algorithm>
#include <limits>

#include "base/atomic_raise.h"
#include "base/logger.h"
#include "capture/dirty_rect_tile_range.h"
#include "capture/time_units.h"
#include "codec/plane_trace.h"
#include "platform/clock.h"
#include "protocol/tile_frame_writer.h"

namespace velmor {

namespace {

constexpr uint32_t kTileEdge = kTileSize;

// A digest naming a watermark older than the last 128 stamps finds no snapshot and is counted as
// expired.
constexpr size_t kHistoryLimit = 128;
constexpr size_t kPendingHandoffLimit = 128;
// Rows taken from the repair queue per maintenance pass; a full queue of 32 rows drains over eight
// passes.
constexpr size_t kRepairRowsPerPass = 4;
// Later than any frame: a tile drawn by a frame nobody can name.
constexpr uint64_t kNoFrameKnown = std::numeric_limits<uint64_t>::max();
// Refresh sweep limits: at most 256 records per sweep, sweeps at least 16 ms apart, and a screen
// counts as idle once no capture has happened for about four seconds.
constexpr uint64_t kMaxSweepRecords = 256;
constexpr int64_t kSweepStepNs = 16 * kNsPerMs;
constexpr int64_t kIdleScreenNs = 3'999'999'999;

// These modes book into the video counters; every other drawn mode books as exact.
bool IsVideoClass(TileMode mode) {
    return mode == TileMode::VideoHandoff || mode == TileMode::Yuv16 ||
           mode == TileMode::YuvResidual;
}

bool IsTraced(const std::vector<PlaneTraceTile>& traced, int32_t column, int32_t row) {
    return std::find(traced.begin(), traced.end(), PlaneTraceTile{column, row}) != traced.end();
}

}  // namespace

// Exact owns the tile when its generation is higher, or when both generations are equal and
// nonzero and its sequence is later; ties at generation 0 go to video. Exact 7 at sequence 40
// against video 7 at sequence 41 gives video as owner, with owner generation 7.
TilePlaneState MakeHostTilePlaneState(uint64_t exactGeneration, uint64_t videoGeneration,
                                      uint64_t exactSequence, uint64_t videoSequence,
                                      bool wasExact) {
    TilePlaneState state;
    state.exactGeneration = exactGeneration;
    state.videoGeneration = videoGeneration;
    state.exactSequence = exactSequence;
    state.videoSequence = videoSequence;
    state.exactIsNewest = exactGeneration > videoGeneration ||
                          (exactGeneration == videoGeneration && exactGeneration != 0 &&
                           exactSequence > videoSequence);
    state.ownerGeneration = state.exactIsNewest ? exactGeneration : videoGeneration;
    state.exactHeldGeneration = exactGeneration;
    state.wasExact = wasExact;
    return state;
}

// oweExactCopy receives a tile index whenever that tile must be sent again as an exact copy.
PlaneOwnershipLedger::PlaneOwnershipLedger(OweExactCopy oweExactCopy,
                                           syncdiag::Diagnostics& diagnostics)
    : oweExactCopy_(std::move(oweExactCopy)), diagnostics_(diagnostics) {}

void PlaneOwnershipLedger::Reset(uint32_t width, uint32_t height, uint32_t columns, uint32_t rows) {
    width_ = width;
    height_ = height;
    columns_ = columns;
    rows_ = rows;
    const size_t tiles = TileCount();
    for (auto* perTile : {&loanGeneration_, &exactGeneration_, &exactSequence_, &videoGeneration_,
                          &videoSequence_, &videoSubmittedGeneration_}) {
        perTile->assign(tiles, 0);
    }
    lentTiles_ = 0;
    // What a viewer holds of a picture of another size is no guide to this one.
    lastDrawnFrame_.assign(tiles, kNoFrameKnown);
    announcedExact_.assign(tiles, 0);
    lastArbitration_.assign(tiles, 0);
    pendingHandoffs_.clear();
    refreshCursor_ = 0;
    // recordSequence_ is kept, so watermarks keep rising across grid changes, while the history is
    // cleared and older watermarks become expired; lastWatermark_ back at 0 lets the next stamp go
    // out even if nothing new is booked.
    history_.clear();
    lastWatermark_ = 0;
}

// Built from the live arrays, with wasExact taken from the last arbitration result.
TilePlaneState PlaneOwnershipLedger::TileState(size_t tile) const {
    return MakeHostTilePlaneState(exactGeneration_[tile], videoGeneration_[tile],
                                  exactSequence_[tile], videoSequence_[tile],
                                  lastArbitration_[tile] != 0);
}

// A tile counts when its top-left corner lies in the picture, so partial edge tiles count but grid
// cells wholly past the width or height do not.
bool PlaneOwnershipLedger::TileInsideFrame(size_t tile) const {
    if (columns_ == 0) {
        return false;
    }
    const uint64_t x = (tile % columns_) * kTileEdge;
    const uint64_t y = (tile / columns_) * kTileEdge;
    return x < width_ && y < height_;
}

bool PlaneOwnershipLedger::Lend(size_t tile, uint64_t generation, std::vector<uint8_t>& records) {
    // A tile already lent, out of range or outside the picture is refused. A zero generation still
    // writes a handoff record but leaves the tile counted as not lent.
    if (tile >= loanGeneration_.size() || loanGeneration_[tile] != 0 || !TileInsideFrame(tile)) {
        return false;
    }
    loanGeneration_[tile] = generation;
    lentTiles_ += generation != 0 ? 1 : 0;
    AppendHandoffRecord(tile, records);
    return true;
}

void PlaneOwnershipLedger::Reclaim(size_t tile) {
    lentTiles_ -= loanGeneration_[tile] != 0 ? 1 : 0;
    loanGeneration_[tile] = 0;
}

void PlaneOwnershipLedger::ReclaimAll() {
    std::fill(loanGeneration_.begin(), loanGeneration_.end(), 0);
    lentTiles_ = 0;
}

void PlaneOwnershipLedger::ApplyHandoffRule(size_t tile, uint64_t generation) {
    announcedExact_[tile] = 0;
    // A handoff takes over the video counters only when it is not older; an older one still clears
    // the exact announcement and the last arbitration result.
    if (generation >= videoGeneration_[tile]) {
        videoGeneration_[tile] = generation;
        videoSequence_[tile] = ++recordSequence_;
    }
    AtomicRaise(maxHandoffGeneration_, generation);
    lastArbitration_[tile] = 0;
}

void PlaneOwnershipLedger::AppendHandoffRecord(size_t tile, std::vector<uint8_t>& records) {
    const uint32_t x = static_cast<uint32_t>(tile % columns_) * kTileEdge;
    const uint32_t y = static_cast<uint32_t>(tile / columns_) * kTileEdge;
    TileRecordHeader head;
    head.x = static_cast<uint16_t>(x);
    head.y = static_cast<uint16_t>(y);
    // A tile starting 10 pixels before the right edge gets w = 10 whenever the tile edge exceeds
    // 10.
    head.w = static_cast<uint16_t>(std::min(kTileEdge, width_ - x));
    head.h = static_cast<uint16_t>(std::min(kTileEdge, height_ - y));
    head.mode = TileMode::VideoHandoff;
    // The generation is read from the loan table, so the loan must be recorded before this is
    // called.
    const uint64_t generation = loanGeneration_[tile];
    AppendValueRecord(records, head, generation);
    ApplyHandoffRule(tile, generation);
}

void PlaneOwnershipLedger::BookTileKeyframe(uint64_t generation, bool videoKeepsLoans,
                                            uint64_t frameSequence) {
    // The sequence is consumed even when the video keeps its loans, so a following watermark still
    // differs from the last one.
    const uint64_t sequence = ++recordSequence_;
    if (videoKeepsLoans) {
        return;
    }
    // Otherwise every tile becomes exact at this generation, with no loans and no video state.
    ReclaimAll();
    std::fill(lastDrawnFrame_.begin(), lastDrawnFrame_.end(), frameSequence);
    std::fill(exactGeneration_.begin(), exactGeneration_.end(), generation);
    std::fill(exactSequence_.begin(), exactSequence_.end(), sequence);
    std::fill(videoGeneration_.begin(), videoGeneration_.end(), 0);
    std::fill(videoSequence_.begin(), videoSequence_.end(), 0);
    std::fill(announcedExact_.begin(), announcedExact_.end(), 1);
    std::fill(lastArbitration_.begin(), lastArbitration_.end(), 1);
}

void PlaneOwnershipLedger::LendAllForFullFrameVideo(uint64_t generation, uint64_t frameSequence) {
    std::fill(lastDrawnFrame_.begin(), lastDrawnFrame_.end(), frameSequence);
    std::fill(exactGeneration_.begin(), exactGeneration_.end(), 0);
    std::fill(exactSequence_.begin(), exactSequence_.end(), 0);
    std::fill(videoGeneration_.begin(), videoGeneration_.end(), generation);
    // Video sequences take the current record sequence without advancing it, and exact ones are
    // cleared, so video owns every tile.
    std::fill(videoSequence_.begin(), videoSequence_.end(), recordSequence_);
    std::fill(lastArbitration_.begin(), lastArbitration_.end(), 0);
    std::fill(announcedExact_.begin(), announcedExact_.end(), 0);
    std::fill(loanGeneration_.begin(), loanGeneration_.end(), generation);
    // A zero generation leaves every tile counted as not lent.
    lentTiles_ = generation != 0 ? loanGeneration_.size() : 0;
    // The viewer resets its bookkeeping with the keyframe: a digest naming the current
    // watermark describes the state after it.
    if (!history_.empty() && history_.back().watermark == recordSequence_) {
        Snapshot& newest = history_.back();
        newest.exactGeneration = exactGeneration_;
        newest.videoGeneration = videoGeneration_;
        newest.exactSequence = exactSequence_;
        newest.videoSequence = videoSequence_;
    }
}

bool PlaneOwnershipLedger::HoldsExactTile() const {
    return std::any_of(exactGeneration_.begin(), exactGeneration_.end(),
                       [](uint64_t value) { return value != 0; });
}

uint64_t PlaneOwnershipLedger::BookEmittedRecords(std::span<const uint8_t> records,
                                                  uint64_t generation, uint64_t frameSequence) {
    uint64_t disagreements = 0;
    const size_t tiles = TileCount();
    if (tiles == 0) {
        return disagreements;
    }
    const std::vector<PlaneTraceTile>& traced = PlaneTraceTiles();
    uint64_t wireGeneration = generation;
    // Each record is a fixed header followed by head.length bytes; the walk stops once a full
    // header no longer fits.
    for (size_t offset = 0; offset + kTileRecordHeaderSize <= records.size();) {
        const TileRecordHeader head =
            ParseTileRecordHeader(records.subspan(offset).first<kTileRecordHeaderSize>());
        const auto data = records.subspan(offset + kTileRecordHeaderSize, head.length);
        offset += kTileRecordHeaderSize + head.length;
        if (head.mode == TileMode::CursorPosition) {
            continue;
        }
        // An eight-byte generation context sets the generation for the records after it in this
        // batch: a context of 9 followed by a Yuv16 record books video generation 9 on the tiles
        // it covers.
        if (head.mode == TileMode::GenerationContext && head.length == 8) {
            wireGeneration = ReadRecordValue(data).value_or(wireGeneration);
            continue;
        }
        TileBox box;
        if (!DirtyRectToTileRange(head.x, head.y, head.x + head.w, head.y + head.h, kTileSize,
                                  static_cast<int32_t>(columns_), static_cast<int32_t>(rows_),
                                  static_cast<int32_t>(width_), static_cast<int32_t>(height_),
                                  box)) {
            continue;
        }
        const bool video = IsVideoClass(head.mode);
        // A video handoff carrying its own eight-byte value uses that generation instead of the
        // context's.
        const uint64_t recordGeneration = head.mode == TileMode::VideoHandoff && head.length == 8
                                              ? ReadRecordValue(data).value_or(wireGeneration)
                                              : wireGeneration;
        // One sequence number per drawn record, shared by every tile it covers.
        const uint64_t sequence = ++recordSequence_;
        for (int32_t row = box.firstRow; row <= box.lastRow; ++row) {
            for (int32_t column = box.firstColumn; column <= box.lastColumn; ++column) {
                const size_t p = size_t(row) * columns_ + size_t(column);
                lastDrawnFrame_[p] = frameSequence;
                announcedExact_[p] = video ? 0 : 1;
                if (!traced.empty() && IsTraced(traced, column, row)) {
                    common::Logger::GetCoreLogger()->info(
                        "[PLANE-EMIT] t=({},{}) frame={} mode=0x{:02X} wireGen={} handoff={}",
                        column, row, frameSequence, static_cast<int>(head.mode), recordGeneration,
                        video);
                }
                // A zero generation still marks the tile drawn and announced, but leaves its
                // counters alone.
                if (recordGeneration == 0) {
                    continue;
                }
                auto& generations = video ? videoGeneration_ : exactGeneration_;
                auto& sequences = video ? videoSequence_ : exactSequence_;
                // Equal generations overwrite, so a later record of the same generation moves the
                // sequence forward.
                if (recordGeneration >= generations[p]) {
                    generations[p] = recordGeneration;
                    sequences[p] = sequence;
                }
            }
        }
        if (video && recordGeneration != 0) {
            AtomicRaise(maxHandoffGeneration_, recordGeneration);
        }
    }

    // Only this batch's disagreements are pending afterwards; earlier ones not yet written are
    // dropped.
    pendingHandoffs_.clear();
    for (size_t p = 0; p < tiles; ++p) {
        const bool lent = loanGeneration_[p] != 0;
        // A tile disagrees when it was announced exact while lent, or announced as video while not
        // lent. The second owes an exact copy; the first is queued for a handoff up to 128 tiles,
        // though every disagreement is counted.
        if ((announcedExact_[p] != 0) != lent) {
            continue;
        }
        ++disagreements;
        if (!lent) {
            oweExactCopy_(static_cast<uint32_t>(p));
        } else if (pendingHandoffs_.size() < kPendingHandoffLimit) {
            pendingHandoffs_.push_back(static_cast<int32_t>(p));
        }
    }
    return disagreements;
}

bool PlaneOwnershipLedger::AppendWatermark(std::vector<uint8_t>& records) {
    // Nothing is stamped before any record has been booked, or when nothing has been booked since
    // the last stamp.
    if (recordSequence_ == 0 || recordSequence_ == lastWatermark_) {
        return false;
    }
    TileRecordHeader head;
    head.mode = TileMode::OwnershipWatermark;
    AppendValueRecord(records, head, recordSequence_);
    lastWatermark_ = recordSequence_;
    // The snapshot copies the four counter arrays, so a later digest naming this watermark
    // compares against them.
    history_.push_back(
        {recordSequence_, exactGeneration_, videoGeneration_, exactSequence_, videoSequence_});
    while (history_.size() > kHistoryLimit) {
        history_.pop_front();
    }
    return true;
}

int PlaneOwnershipLedger::AppendMaintenanceRecords(std::vector<uint8_t>& records,
                                                   bool digestsReported, int64_t lastCaptureNs) {
    if (TileCount() == 0) {
        return 0;
    }
    uint32_t handoffs = 0;
    // Queued tiles are checked again, since a loan may have been reclaimed or the grid changed
    // since they were queued.
    for (const int32_t tile : pendingHandoffs_) {
        if (tile < 0 || static_cast<size_t>(tile) >= TileCount() || loanGeneration_[tile] == 0 ||
            !TileInsideFrame(tile)) {
            continue;
        }
        AppendHandoffRecord(tile, records);
        ++handoffs;
    }
    pendingHandoffs_.clear();
    handoffs += AppendRepairRows(records);
    period_.handoffRecords += handoffs;
    const uint64_t swept = AppendRefreshSweep(records, digestsReported, lastCaptureNs);
    period_.refreshRecords += swept;
    return static_cast<int>(handoffs) + static_cast<int>(swept);
}

// intactThrough is the last frame sequence the viewer holds intact; 0 means none. Lent tiles are
// queued for a handoff without the usual cap, and others are owed an exact copy if drawn later:
// with 100, a tile drawn in frame 101 is owed, one drawn in 100 is not, and one with no known
// frame always is.
void PlaneOwnershipLedger::RepairTilesChangedAfter(uint64_t intactThrough) {
    for (size_t tile = 0; tile < TileCount(); ++tile) {
        if (loanGeneration_[tile] != 0) {
            pendingHandoffs_.push_back(static_cast<int32_t>(tile));
        } else if (intactThrough == 0 || lastDrawnFrame_[tile] > intactThrough) {
            oweExactCopy_(static_cast<uint32_t>(tile));
        }
    }
}

uint32_t PlaneOwnershipLedger::AppendRepairRows(std::vector<uint8_t>& records) {
    std::vector<uint16_t> rows;
    {
        // The rows are taken under the lock and handled after it is released.
        MutexLock lock(repairRowsMutex_);
        const size_t taken = std::min(repairRows_.size(), kRepairRowsPerPass);
        rows.assign(repairRows_.begin(), repairRows_.begin() + static_cast<ptrdiff_t>(taken));
        repairRows_.erase(repairRows_.begin(), repairRows_.begin() + static_cast<ptrdiff_t>(taken));
    }
    uint32_t handoffs = 0;
    for (const uint16_t row : rows) {
        // Rows queued for an older, larger grid are skipped.
        if (row >= rows_ || static_cast<uint32_t>(row) * kTileEdge >= height_) {
            continue;
        }
        for (uint32_t column = 0; column < columns_; ++column) {
            const size_t index = static_cast<size_t>(row) * columns_ + column;
            if (loanGeneration_[index] == 0) {
                oweExactCopy_(static_cast<uint32_t>(index));
            } else if (column * kTileEdge < width_) {
                AppendHandoffRecord(index, records);
                ++handoffs;
            }
        }
    }
    return handoffs;
}

uint64_t PlaneOwnershipLedger::AppendRefreshSweep(std::vector<uint8_t>& records,
                                                  bool digestsReported, int64_t lastCaptureNs) {
    // A full pass over the grid is spread over one second with at least 32 records per sweep; once
    // digests are reported, over 30 seconds with at least 2; when the screen has been idle, over
    // 10 seconds with at least 4.
    uint64_t periodMs = 1000;
    uint64_t leastRecords = 32;
    const int64_t now = platform::SteadyNowNs();
    if (digestsReported) {
        periodMs = 30'000;
        leastRecords = 2;
    } else if (lastCaptureNs != 0 && now - lastCaptureNs > kIdleScreenNs) {
        periodMs = 10'000;
        leastRecords = 4;
    }
    uint64_t elapsedMs = periodMs;
    // The first sweep assumes a whole period has passed. A call within 16 ms returns without
    // moving lastRefreshTime_, so the elapsed time keeps growing until a sweep runs.
    if (lastRefreshTime_ != 0) {
        const int64_t elapsed = now - lastRefreshTime_;
        if (elapsed < kSweepStepNs) {
            return 0;
        }
        elapsedMs = static_cast<uint64_t>(elapsed / kNsPerMs);
    }
    lastRefreshTime_ = now;
    const size_t tiles = TileCount();
    // The budget is this interval's share of the grid, clamped: with 1,200 tiles, 50 ms of a
    // one-second period gives 60 records, and the same at 30 seconds gives 2.
    uint64_t budget = elapsedMs * tiles / periodMs;
    budget = budget < leastRecords ? leastRecords : std::min(budget, kMaxSweepRecords);
    uint64_t swept = 0;
    uint64_t visited = 0;
    // Visited tiles advance the cursor whether or not they are lent, but only handoff records
    // count against the budget. The modulo needs a nonempty grid, which AppendMaintenanceRecords
    // checks before calling.
    while (visited < tiles && swept < budget) {
        const size_t tile = (refreshCursor_ + visited) % tiles;
        ++visited;
        if (loanGeneration_[tile] != 0 && TileInsideFrame(tile)) {
            AppendHandoffRecord(tile, records);
            ++swept;
        }
    }
    refreshCursor_ = (refreshCursor_ + visited) % tiles;
    return swept;
}

void PlaneOwnershipLedger::NoteVideoSubmission(std::span<const DamageRect> rects,
                                               uint64_t generation) {
    const size_t tiles = TileCount();
    if (generation == 0 || tiles == 0) {
        return;
    }
    const auto columns = static_cast<int64_t>(columns_);
    const auto rows = static_cast<int64_t>(rows_);
    for (const DamageRect& rect : rects) {
        // Right and bottom edges are exclusive, so right - 1 and bottom - 1 give the last tile
        // touched; the range is clamped to the grid.
        const int64_t firstColumn = std::max<int64_t>(rect.left / kTileEdge, 0);
        const int64_t lastColumn = std::min<int64_t>((rect.right - 1) / kTileEdge, columns - 1);
        const int64_t firstRow = std::max<int64_t>(rect.top / kTileEdge, 0);
        const int64_t lastRow = std::min<int64_t>((rect.bottom - 1) / kTileEdge, rows - 1);
        for (int64_t row = firstRow; row <= lastRow; ++row) {
            for (int64_t column = firstColumn; column <= lastColumn; ++column) {
                std::atomic_ref<uint64_t> submitted(
                    videoSubmittedGeneration_[static_cast<size_t>(row * columns + column)]);
                // The loop only ever raises the submitted generation: a lower or equal value
                // leaves it alone, and a failed exchange reloads current and tries again.
                uint64_t current = submitted.load();
                while (current < generation &&
                       !submitted.compare_exchange_weak(current, generation)) {
                }
            }
        }
    }
}

// Returns the counts gathered since the previous call and starts them again from zero.
PlaneOwnershipLedger::PeriodCounts PlaneOwnershipLedger::TakePeriodCounts() {
    return std::exchange(period_, PeriodCounts{});
}

}  // namespace velmor
