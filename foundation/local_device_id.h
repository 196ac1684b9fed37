#pragma once

#include <string>

namespace velmor {

// This machine's device ID in decimal and in its display form ("123 456 789"). Start-up
// stores them once, before any engine thread runs; until then (or when the identity
// cannot be loaded) they hold these placeholders. Read without a lock.
inline std::string g_my_device_id_str = "123456789";
inline std::string g_my_display_id_str = "123 456 789";

}  // namespace velmor
