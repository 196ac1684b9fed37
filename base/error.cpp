/*
 * Renders an Error as text: the code prints as its number, such as 402, and an osError of 5 prints
 * as 0x00000005.
 */
#include "base/error.h"

#include "base/formatting.h"

namespace velmor::common {

std::string Error::ToString() const {
    const auto codeValue = static_cast<uint16_t>(code);
    if (osError != 0) {
        return fmt::format("[Error code: {}, OS error: 0x{:08X}] {}", codeValue, osError, message);
    }
    return fmt::format("[Error code: {}] {}", codeValue, message);
}

}  // namespace velmor::common
