#include "capture/access_unit_queue.h"

#include <utility>

namespace velmor {

void AccessUnitQueue::Publish(ReadyAu&& unit) {
    if (unit.bytes.empty()) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (units_.size() >= kCapacity) {
        units_.pop_front();
        dropFlag_ = true;
    }
    units_.push_back(std::move(unit));
}

std::optional<ReadyAu> AccessUnitQueue::PopOldest() {
    std::lock_guard lock(mutex_);
    if (units_.empty()) {
        return std::nullopt;
    }
    ReadyAu unit = std::move(units_.front());
    units_.pop_front();
    return unit;
}

void AccessUnitQueue::Clear() {
    std::lock_guard lock(mutex_);
    units_.clear();
}

void AccessUnitQueue::SetDropFlag() {
    std::lock_guard lock(mutex_);
    dropFlag_ = true;
}

bool AccessUnitQueue::ConsumeDropFlag() {
    std::lock_guard lock(mutex_);
    return std::exchange(dropFlag_, false);
}

size_t AccessUnitQueue::Size() const {
    std::lock_guard lock(mutex_);
    return units_.size();
}

}  // namespace velmor
