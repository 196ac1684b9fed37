#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "base/thread_annotations.h"

namespace velmor {

// The capture generation of every picture inside the video encoder, keyed by its
// presentation time in 100-nanosecond units, so each access unit that comes out can be
// tied back to the picture it encodes. Its length is the number of pictures queued
// inside the encoder. Safe to use from any thread.
class VideoGenerationMap {
  public:
    static constexpr size_t kCapacity = 16;

    struct Counters {
        uint64_t exactMatches = 0;
        uint64_t fallbacks = 0;  // the oldest entry answered for a time not found
        uint64_t misses = 0;     // asked while empty
        uint64_t dropped = 0;    // pushed out by the capacity
    };

    // Beyond the capacity the oldest entries are dropped.
    void Append(int64_t pts, uint64_t generation);
    // Removes one entry and returns its generation: with exact set the oldest entry of
    // that time, otherwise (or when none has it) the oldest entry. 0 when empty.
    uint64_t Resolve(int64_t pts, bool exact);
    // Empties the map and zeroes the counters.
    void Clear();

    size_t Size() const;
    Counters GetCounters() const;

  private:
    struct Entry {
        int64_t pts;
        uint64_t generation;
    };

    mutable Mutex mutex_;
    std::deque<Entry> entries_ GUARDED_BY(mutex_);
    Counters counters_ GUARDED_BY(mutex_);
};

}  // namespace velmor
