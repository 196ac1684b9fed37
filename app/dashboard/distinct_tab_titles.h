#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/dashboard/tab_strip.h"

namespace velmor::ui {

// The title each tab goes by where tabs are listed by title alone (the overflow menu):
// its own, and where tabs share one (the same host reached twice), also its place among
// them in the strip and whether its session ended, as "Ada (123 456 789) (2 of 3,
// ended)".
std::map<uint64_t, std::string> DistinctTabTitles(const std::vector<TabInfo>& tabs);

}  // namespace velmor::ui
