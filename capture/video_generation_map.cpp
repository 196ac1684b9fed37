/*
 * Keeps a short FIFO of (presentation time, generation) pairs behind one mutex. Append adds at the
 * back and trims from the front. Resolve removes one entry per call, either the oldest entry with
 * the asked time or else the oldest of all. The counters record how each call was answered: exact
 * match, fallback, miss or drop.
 */
#include "capture/video_generation_map.h"

#include <algorithm>

namespace velmor {

void VideoGenerationMap::Append(int64_t pts, uint64_t generation) {
    MutexLock lock(mutex_);
    entries_.push_back({pts, generation});
    // With kCapacity 16, the 17th pending append pushes out the oldest pair and counts one drop.
    while (entries_.size() > kCapacity) {
        entries_.pop_front();
        ++counters_.dropped;
    }
}

uint64_t VideoGenerationMap::Resolve(int64_t pts, bool exact) {
    MutexLock lock(mutex_);
    if (entries_.empty()) {
        ++counters_.misses;
        return 0;
    }
    if (exact) {
        const auto match = std::find_if(entries_.begin(), entries_.end(),
                                        [pts](const Entry& entry) { return entry.pts == pts; });
        if (match != entries_.end()) {
            const uint64_t generation = match->generation;
            entries_.erase(match);
            ++counters_.exactMatches;
            return generation;
        }
    }
    // Reached both when exact is false and when no entry has that time; either way the front entry
    // answers and is removed.
    const uint64_t generation = entries_.front().generation;
    entries_.pop_front();
    ++counters_.fallbacks;
    return generation;
}

void VideoGenerationMap::Clear() {
    MutexLock lock(mutex_);
    entries_.clear();
    counters_ = Counters{};
}

size_t VideoGenerationMap::Size() const {
    MutexLock lock(mutex_);
    return entries_.size();
}

VideoGenerationMap::Counters VideoGenerationMap::GetCounters() const {
    MutexLock lock(mutex_);
    return counters_;
}

}  // namespace velmor
