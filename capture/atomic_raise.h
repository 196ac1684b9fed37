#pragma once

#include <atomic>
#include <cstdint>

namespace velmor {

// Raises `value` to `candidate` unless another thread already stored something larger.
inline void RaiseAtomically(std::atomic<uint64_t>& value, uint64_t candidate) {
    uint64_t current = value.load();
    while (current < candidate && !value.compare_exchange_weak(current, candidate)) {
    }
}

}  // namespace velmor
