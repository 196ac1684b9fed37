#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "base/thread_annotations.h"

namespace velmor {

// One access unit of the video plane, as the senders read it.
struct VideoAccessUnit {
    std::vector<uint8_t> bytes;  // Annex-B, parameter sets first on a keyframe
    bool keyframe = false;
    int64_t pts = 0;  // 100-nanosecond units
    uint64_t sequence = 0;
    uint64_t captureSequence = 0;  // capture generation of the picture; 0 = unknown
    uint32_t epoch = 0;            // the video epoch the unit was queued in
};

// The ring of the newest encoded access units that every viewer's sender reads at its
// own pace, and the video epoch: an epoch is one encoder session, and a new one empties
// the ring, so a sender never hands a viewer units of an encoder that is gone. Units
// are numbered across epochs.
//
// Threads: units are queued by the capture queue and the capture loop (under the
// video plane encoder's encoderMutex_); the senders find and read them; the epoch advances with
// every encoder rebuild. Lock: auMutex_, the innermost of the capture session's
// chain (... -> encoderMutex_ -> auMutex_); it is also taken under the frame
// latch's mutex by a sender's wait predicate. The notify runs with no ring lock held
// and must not call back into the capture session.
class VideoUnitRing {
  public:
    enum class ReadResult { kCopied, kNotQueuedYet, kGone };
    static constexpr size_t kCapacity = 128;
    static constexpr uint64_t kNoKeyframe = ~0ULL;

    // What Notify calls: the senders' wake-up.
    void SetNotify(std::function<void()> notify);
    // Empties the ring and returns the new epoch.
    uint32_t AdvanceEpoch();
    // Queues a unit, dropping the oldest beyond kCapacity.
    void Queue(std::vector<uint8_t>&& bytes, bool keyframe, int64_t pts, uint64_t captureSequence);
    // Neither AdvanceEpoch nor Queue notifies, since their callers hold capture locks;
    // each caller runs this once it holds none.
    void Notify();

    uint32_t Epoch() const { return epoch_.load(); }
    bool HasPending(uint64_t cursor) const;
    // The sequence the next queued unit gets.
    uint64_t NextSequence() const;
    // The newest keyframe at or after `cursor`; kNoKeyframe when none.
    uint64_t FindKeyframe(uint64_t cursor) const;
    ReadResult Read(uint64_t sequence, VideoAccessUnit& out) const;
    size_t Size() const;

  private:
    std::atomic<uint32_t> epoch_{1};
    mutable Mutex auMutex_;
    std::deque<VideoAccessUnit> units_ GUARDED_BY(auMutex_);
    uint64_t nextSequence_ GUARDED_BY(auMutex_) = 0;
    std::function<void()> notify_ GUARDED_BY(auMutex_);
};

}  // namespace velmor
