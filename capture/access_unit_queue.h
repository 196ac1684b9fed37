#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "base/thread_annotations.h"

namespace velmor {

// One finished access unit of the video encoder.
struct ReadyAu {
    std::vector<uint8_t> bytes;  // one Annex-B access unit
    bool keyframe = false;
    int64_t pts = 0;  // 100-nanosecond units
    uint64_t generation = 0;
};

// The encoder's finished access units, oldest first, bounded so that a stalled consumer
// costs bounded memory. Losing output sets the drop flag, which the frame intake turns
// into a keyframe request. Safe to use from any thread.
class AccessUnitQueue {
  public:
    static constexpr size_t kCapacity = 8;

    // Units without bytes are not queued. A full queue drops its oldest unit, not the
    // newest, and sets the drop flag.
    void Publish(ReadyAu&& unit);
    std::optional<ReadyAu> PopOldest();
    // Empties the queue; the drop flag survives.
    void Clear();
    void SetDropFlag();
    // Returns the drop flag and clears it.
    bool ConsumeDropFlag();
    size_t Size() const;

  private:
    mutable Mutex mutex_;
    std::deque<ReadyAu> units_ GUARDED_BY(mutex_);
    bool dropFlag_ GUARDED_BY(mutex_) = false;
};

}  // namespace velmor
