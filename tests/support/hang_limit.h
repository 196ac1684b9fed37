#pragma once

#include <chrono>

namespace velmor::test {

// The limit of a wait for what must come, where no deadline of the product's own says
// sooner: only a hang reaches it, however busy the machine. Speeds are for benchmarks.
inline constexpr std::chrono::minutes kHangLimit{2};

}  // namespace velmor::test
