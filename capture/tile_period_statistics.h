#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "capture/encoder_statistics.h"

namespace velmor {

// The tile encoder's figures of one statistics period (about a second of frames): the
// counters the period's lines report, the tiles left unreadable by the last frame, the
// tiles whose announced plane disagreed with their loan, where the last tile census
// stood, and how many of each rate-limited warning the period has logged.
//
// Thread and lock: the encode thread, under the session's slotMutex_.
class TilePeriodStatistics {
  public:
    // The warnings logged at most four times a period.
    enum class Warning : uint8_t { TileRefused, RefineDeferred, RefineProvenance, kCount };

    EncoderPeriodCounters& Counters() { return counters_; }
    const EncoderPeriodCounters& Counters() const { return counters_; }

    // The slot carries the whole picture, so every frame judges every tile anew.
    void ClearUnreadable();
    // A frame deferred `count` tiles, `exactTiles` among them, on a grid of `tiles`.
    void NoteDeferrals(uint32_t count, std::span<const int32_t> exactTiles, size_t tiles);
    bool IsUnreadable(size_t index) const {
        return index < unreadable_.size() && unreadable_[index] != 0;
    }
    uint32_t UnreadableCount() const { return unreadableCount_; }

    void NotePlaneDisagreements(uint64_t count) { planeDesyncs_ += count; }
    uint64_t PlaneDisagreements() const { return planeDesyncs_; }

    // True while the period may still log `warning`; counts the line.
    bool MayLog(Warning warning);

    // Frames sent since the last census, by frame sequence; the census marks its frame.
    uint64_t FramesSinceCensus(uint64_t frameSequence) const {
        return frameSequence > censusFrame_ ? frameSequence - censusFrame_ : 0;
    }
    void NoteCensus(uint64_t frameSequence) { censusFrame_ = frameSequence; }

    // A new period from `nowNs`: every counter and warning allowance starts over.
    void StartPeriod(int64_t nowNs);

  private:
    EncoderPeriodCounters counters_;
    std::vector<uint8_t> unreadable_;
    uint32_t unreadableCount_ = 0;
    uint64_t planeDesyncs_ = 0;
    uint64_t censusFrame_ = 0;
    uint32_t warningsLogged_[static_cast<size_t>(Warning::kCount)] = {};
};

}  // namespace velmor
