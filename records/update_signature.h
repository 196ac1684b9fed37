#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::update {

// Hexadecimal text (either case) as bytes; nothing for an odd length or a character
// that is not a hexadecimal digit. An empty text gives no bytes.
std::optional<std::vector<uint8_t>> HexToBytes(std::string_view text);

// A raw 64-byte ECDSA signature (r then s, 32 bytes each) as the DER
// ECDSA-Sig-Value that verifiers take: two minimal INTEGERs in a SEQUENCE.
std::vector<uint8_t> RawEcdsaSigToDer(std::span<const uint8_t, 64> raw);

// Whether `derSignature` is an ECDSA P-256 signature of the SHA-256 `digest` under
// `key` (X then Y, 64 bytes). False for a key of another size or off the curve.
bool VerifyDigestAgainstKey(std::span<const uint8_t> key, std::span<const uint8_t, 32> digest,
                            std::span<const uint8_t> derSignature);

// The text an update's signature covers: version, build and package hash joined by '|'.
std::string UpdateManifest(std::string_view version, uint32_t buildNumber,
                           std::string_view packageHash);

// Whether `signatureHex` (128 hexadecimal characters) signs `manifest` under either of
// `keysHex`. A key that does not decode to 64 bytes fails the whole check.
bool VerifyUpdateManifest(std::string_view manifest, std::string_view signatureHex,
                          const std::array<std::string, 2>& keysHex);

}  // namespace velmor::update
