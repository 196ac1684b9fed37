#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/opening_client.h"

namespace velmor::hostile {

// Keeps `count` plain TCP connections from `from` open to the target, opening a new one
// for each the host closes, until `stop`.
void HoldOpen(const std::string& from, const test::HostTarget& target, int count,
              const std::atomic<bool>& stop);

// Messages an admitted viewer may send, with random fields: some valid, most not.
std::vector<uint8_t> MutatedMessage(uint32_t seed);
// Bytes that are no message at all.
std::vector<uint8_t> RandomBytes(uint32_t seed, size_t size);

}  // namespace velmor::hostile
