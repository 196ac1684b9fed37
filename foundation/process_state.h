#pragma once

#include <atomic>
#include <cstdint>

namespace velmor {

// The build number sent in the authorisation challenge, notices, update checks and
// log uploads.
inline constexpr uint32_t kBuildNumber = 520;

// Every long-lived loop tests this; only shutdown clears it.
inline std::atomic<bool> g_appRunning{true};

}  // namespace velmor
