/*
 * Checks a peer's file announcement and sums its sizes. The body is a 32-bit file count, then for
 * each file a 32-bit name length, the name bytes and a 64-bit size.
 */
#include "clipboard/clip_transfer_manifest.h"

#include <cstdint>
#include <span>

#include "foundation/wire_bytes.h"

namespace velmor::cliptransfer {

bool ParseManifest(const uint8_t* data, size_t length, PendingManifest& out) {
    if (data == nullptr || length < 4) {
        return false;
    }
    const std::span<const uint8_t> body(data, length);
    const uint32_t count = LoadU32(body, 0);
    if (count == 0 || count > kMaxManifestFiles) {
        return false;
    }
    uint64_t at = 4;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // `at` never passes `length`, so this subtraction cannot wrap, and each entry needs at
        // least its four-byte name length.
        if (length - at < 4) {
            return false;
        }
        const uint32_t nameLength = LoadU32(body, at);
        at += 4;
        // Checked before `at` moves past the name, so the LoadU64 below reads only within the
        // body. An over-long name fails before the sum is formed.
        if (nameLength > kMaxManifestNameBytes || length - at < uint64_t{nameLength} + 8) {
            return false;
        }
        at += nameLength;
        const uint64_t size = LoadU64(body, at);
        // Sizes that add up past what 64 bits hold announce nothing real, and a total
        // that wrapped would look small.
        if (size > UINT64_MAX - total) {
            return false;
        }
        total += size;
        at += 8;
    }
    out.count = count;
    out.totalBytes = total;
    return true;
}

}  // namespace velmor::cliptransfer
