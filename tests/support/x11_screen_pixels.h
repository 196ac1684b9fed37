#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::test {

// The top-left `width` x `height` pixels of the screen of $DISPLAY as the X server holds
// them, in BGRA rows packed, every alpha byte 255. Empty when the display cannot be read.
std::vector<uint8_t> ReadScreenPixels(int width, int height);
// The same for the X display `display` (":N"), whatever $DISPLAY says.
std::vector<uint8_t> ReadScreenPixels(const std::string& display, int width, int height);

}  // namespace velmor::test
