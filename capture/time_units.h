#pragma once

// The capture session keeps its times in steady-clock nanoseconds and its rules in
// milliseconds.

#include <cstdint>

namespace velmor {

inline constexpr int64_t kNsPerMs = 1'000'000;

}  // namespace velmor
