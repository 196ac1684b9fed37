/*
 * Holds the encoder's finished access units in a mutex-guarded deque: Publish appends at the back
 * and PopOldest takes from the front. The queue is capped at kCapacity by evicting the oldest
 * unit, and a drop flag records lost output until ConsumeDropFlag reads and clears it.
 */
#include "capture/access_unit_queue.h"

#include <utility>

namespace velmor {

void AccessUnitQueue::Publish(ReadyAu&& unit) {
    if (unit.bytes.empty()) {
        return;
    }
    MutexLock lock(mutex_);
    if (units_.size() >= kCapacity) {
        // With kCapacity 8, publishing a ninth unit evicts the first one.
        units_.pop_front();
        dropFlag_ = true;
    }
    units_.push_back(std::move(unit));
}

std::optional<ReadyAu> AccessUnitQueue::PopOldest() {
    MutexLock lock(mutex_);
    if (units_.empty()) {
        return std::nullopt;
    }
    ReadyAu unit = std::move(units_.front());
    units_.pop_front();
    return unit;
}

void AccessUnitQueue::Clear() {
    MutexLock lock(mutex_);
    units_.clear();
}

void AccessUnitQueue::SetDropFlag() {
    MutexLock lock(mutex_);
    dropFlag_ = true;
}

bool AccessUnitQueue::ConsumeDropFlag() {
    MutexLock lock(mutex_);
    return std::exchange(dropFlag_, false);
}

size_t AccessUnitQueue::Size() const {
    MutexLock lock(mutex_);
    return units_.size();
}

}  // namespace velmor
