#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmor {

// The tiles that owe the viewer an exact copy (sent lossy, lent to the video plane, or
// held back) and the refine wave's progress through them: where its sweep resumes, what
// a refined tile costs on average and how many it restored this session.
//
// Threads: the encode thread marks and sweeps, the capture loop reads Pending (a picture
// is re-deposited while tiles are owed), connection threads clear the marks for a fresh
// viewer and a resize sizes them on the capture queue.
// Lock: the caller's slotMutex_ guards the marks and the sweep; Pending and
// LastDegradeTime are atomics readable without it.
class RefineBacklog {
  public:
    // Marks of a grid of another size start over unmarked; the count is left alone (the
    // statistics period resyncs it).
    void FitToGrid(size_t tiles);
    // Every tile of a grid of `tiles` marked (or not), the count to match.
    void MarkAll(size_t tiles, bool degraded);
    // No tile owed, the grid kept.
    void ClearAll();
    // Marks or clears one tile, keeping the count in step; a new mark is stamped `nowNs`.
    void Mark(uint32_t index, bool degraded, int64_t nowNs);

    bool IsDegraded(uint32_t index) const { return marks_[index] != 0; }
    size_t Tiles() const { return marks_.size(); }
    const std::vector<uint8_t>& Marks() const { return marks_; }
    int32_t Pending() const { return pending_.load(); }
    // When a tile was last newly marked (steady ns), 0 = never.
    int64_t LastDegradeTime() const { return lastDegradeTime_.load(); }
    // Sets the count to the marks actually set; returns the count before.
    int32_t ResyncPending(uint32_t actual);

    // The next tile of the sweep over a grid of `tiles`; the sweep moves on past it.
    uint32_t NextSweepTile(size_t tiles);
    // Where the next frame's sweep resumes.
    int32_t SweepCursor() const { return sweepCursor_; }
    // What a refined tile has cost, smoothed.
    double BytesPerTile() const { return bytesPerTile_; }
    // A wave restored `refined` tiles (at least one) in `bytes`.
    void NoteWave(uint32_t refined, size_t bytes);
    uint64_t RefinedInSession() const { return refinedInSession_; }

  private:
    std::vector<uint8_t> marks_;
    std::atomic<int32_t> pending_{0};
    std::atomic<int64_t> lastDegradeTime_{0};
    int32_t sweepCursor_ = 0;
    double bytesPerTile_ = 2048.0;
    uint64_t refinedInSession_ = 0;
};

}  // namespace velmor
