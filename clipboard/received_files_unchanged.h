#pragma once

#include <span>
#include <string>
#include <vector>

namespace velmor {

// True when the files `placed` (in payload order) still hold, byte for byte, the
// contents the files payload `body` brought them.
bool ReceivedFilesUnchanged(const std::vector<std::string>& placed, std::span<const uint8_t> body);

}  // namespace velmor
