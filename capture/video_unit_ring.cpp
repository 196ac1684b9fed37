/*
 * Keeps the newest encoded access units in a bounded deque under one mutex. Each unit gets a
 * sequence number that keeps rising across epochs, so a reader's cursor stays comparable after the
 * ring is emptied. Queue stamps each unit with the current epoch and the next sequence. Read turns
 * a sequence into a deque slot by counting back from nextSequence_, since the deque holds
 * consecutive sequences. Notify is kept apart from Queue and AdvanceEpoch so the callback runs
 * after those callers have dropped their locks.
 */
#include "capture/video_unit_ring.h"

#include <utility>

namespace velmor {

void VideoUnitRing::SetNotify(std::function<void()> notify) {
    // The replaced notify is destroyed outside the lock.
    std::function<void()> previous;
    {
        MutexLock lock(auMutex_);
        previous = std::exchange(notify_, std::move(notify));
    }
}

uint32_t VideoUnitRing::AdvanceEpoch() {
    // Under the lock, so a unit is stamped with the epoch whose ring holds it.
    MutexLock lock(auMutex_);
    // fetch_add returns the old value, so the first call, from the initial 1, returns 2.
    // nextSequence_ is not reset, so numbering goes on past the emptied ring.
    const uint32_t epoch = epoch_.fetch_add(1) + 1;
    units_.clear();
    return epoch;
}

void VideoUnitRing::Queue(std::vector<uint8_t>&& bytes, bool keyframe, int64_t pts,
                          uint64_t captureSequence) {
    MutexLock lock(auMutex_);
    if (units_.size() >= kCapacity) {
        units_.pop_front();
    }
    units_.push_back(VideoAccessUnit{std::move(bytes), keyframe, pts, nextSequence_,
                                     captureSequence, epoch_.load()});
    ++nextSequence_;
}

void VideoUnitRing::Notify() {
    std::function<void()> notify;
    {
        MutexLock lock(auMutex_);
        notify = notify_;
    }
    if (notify) {
        notify();
    }
}

bool VideoUnitRing::HasPending(uint64_t cursor) const {
    MutexLock lock(auMutex_);
    return nextSequence_ > cursor;
}

uint64_t VideoUnitRing::NextSequence() const {
    MutexLock lock(auMutex_);
    return nextSequence_;
}

uint64_t VideoUnitRing::FindKeyframe(uint64_t cursor) const {
    MutexLock lock(auMutex_);
    uint64_t found = kNoKeyframe;
    for (const VideoAccessUnit& unit : units_) {
        // Each later match overwrites `found`, so the newest keyframe at or after the cursor wins.
        if (unit.keyframe && unit.sequence >= cursor) {
            found = unit.sequence;
        }
    }
    return found;
}

VideoUnitRing::ReadResult VideoUnitRing::Read(uint64_t sequence, VideoAccessUnit& out) const {
    MutexLock lock(auMutex_);
    if (sequence >= nextSequence_) {
        return ReadResult::kNotQueuedYet;
    }
    // Units hold consecutive sequences ending at nextSequence_ - 1. With 128 units and
    // nextSequence_ 500, the oldest is 372 and sequence 400 sits at index 28. After AdvanceEpoch,
    // every earlier sequence is kGone.
    const uint64_t oldest = nextSequence_ - units_.size();
    if (sequence < oldest) {
        return ReadResult::kGone;
    }
    out = units_[sequence - oldest];
    return ReadResult::kCopied;
}

size_t VideoUnitRing::Size() const {
    MutexLock lock(auMutex_);
    return units_.size();
}

}  // namespace velmor
