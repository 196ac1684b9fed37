#pragma once

#include <atomic>
#include <cstdint>

namespace velmor {

// The build number sent in the authorisation challenge, notices, update checks and
// log uploads.
inline constexpr uint32_t kBuildNumber = 520;
// The version the user sees, written at the top of every log file.
inline constexpr const char* kVersionText = "2.50.20";

// Process-wide because quitting is: every long-lived loop tests this; only shutdown
// clears it.
inline std::atomic<bool> g_appRunning{true};

}  // namespace velmor
