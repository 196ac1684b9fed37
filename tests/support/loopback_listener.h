#pragma once

#include <cstdint>

namespace velmor::test {

// A listening TCP socket on a free port of 127.0.0.1, its port in `port`; -1 when none
// could be made.
int ListenOnLoopback(uint16_t& port);

}  // namespace velmor::test
