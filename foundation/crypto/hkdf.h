#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace velmor::crypto {

using Sha256Digest = std::array<uint8_t, 32>;

std::optional<Sha256Digest> Sha256(std::span<const uint8_t> data);

// HKDF-SHA256 (RFC 5869) with a 32-byte output: extract with `salt` (32 zero bytes when
// empty), then one expand block over `info`.
std::optional<Sha256Digest> HkdfSha256(std::span<const uint8_t> salt, std::span<const uint8_t> ikm,
                                       std::span<const uint8_t> info);

}  // namespace velmor::crypto
