#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "platform/clipboard.h"

namespace velmor {

// The most pixel bytes a copied picture may hold (32 MiB), and the largest uncompressed
// DIB a receiver accepts: such a picture and its 40-byte header.
inline constexpr uint64_t kMaxSentDibPixelBytes = 32ull << 20;
inline constexpr uint64_t kMaxDibBytes = kMaxSentDibPixelBytes + 40;

// An image payload's body: the u32 length of an uncompressed 32-bit bottom-up DIB, then
// one LZ4 block of it. Refused when the picture is empty, its pixel buffer does not
// match its size, or its pixels pass kMaxSentDibPixelBytes.
common::Result<std::vector<uint8_t>> EncodeImagePayload(const platform::ClipboardImage& image);

// The picture in a received image payload. Every size is checked against the payload
// and the limits in 64-bit arithmetic before anything is allocated; 24- and 32-bit
// uncompressed DIBs in either row order are taken, and a 32-bit picture whose alpha is
// zero throughout comes out opaque.
common::Result<platform::ClipboardImage> DecodeImagePayload(std::span<const uint8_t> body);
// The same for an uncompressed DIB.
common::Result<platform::ClipboardImage> DecodeDib(std::span<const uint8_t> dib);

}  // namespace velmor
