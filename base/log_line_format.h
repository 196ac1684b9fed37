#pragma once

#include <memory>
#include <string>

#include <spdlog/formatter.h>

namespace velmor::common {

// The formatter of a log line for `pattern` (spdlog's pattern syntax), whose %z, the
// line's offset from UTC, is that of the line's own moment. spdlog's own %z keeps the
// offset it read for 10 s, so the lines just after a daylight-saving change would carry
// the old offset beside the new local time.
std::unique_ptr<spdlog::formatter> MakeLineFormatter(const std::string& pattern);

}  // namespace velmor::common
