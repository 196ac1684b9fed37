#pragma once

#include <atomic>
#include <cstdint>

namespace velmor {

// Raises `target` to `value` unless it already holds more; true when it raised it.
inline bool AtomicRaise(std::atomic<uint64_t>& target, uint64_t value) {
    uint64_t current = target.load();
    while (current < value) {
        if (target.compare_exchange_weak(current, value)) {
            return true;
        }
    }
    return false;
}

}  // namespace velmor
