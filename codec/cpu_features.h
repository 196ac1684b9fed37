#pragma once

namespace velmor {

// Whether this CPU and the operating system both support AVX2; computed once per
// process, thread-safe.
bool HasAvx2Support();

}  // namespace velmor
