#pragma once

#include <cstdint>
#include <string>

namespace velmor::ui {

// A device ID of exactly nine digits as three groups of three joined by single blanks
// ("123456789" gives "123 456 789"); any other text comes back unchanged.
std::string GroupId(const std::string& id);

// A session length for the dashboard: "" for 0, "59 s", "59 min", "1 h 02" (hours and
// two-digit minutes; seconds are dropped from the longer forms).
std::string FormatDuration(uint32_t seconds);

}  // namespace velmor::ui
