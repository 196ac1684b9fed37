#pragma once

#include <chrono>
#include <string>

#include "tests/support/hang_limit.h"

namespace velmor::test {

// `command` as a shell line that is killed only if it hangs: a tool that is merely slow
// on a busy machine runs to its end.
inline std::string KilledAtHangLimit(const std::string& command) {
    return "timeout " + std::to_string(std::chrono::seconds(kHangLimit).count()) + " " + command;
}

}  // namespace velmor::test
