/*
 * Turns the checks a header reader needs into error results whose message names the message: a
 * buffer shorter than its header or carrying another magic, and an announced length outside its
 * bounds.
 */
#include "foundation/wire_bytes.h"

#include "base/formatting.h"

namespace velmor {

common::Result<void> CheckHeaderBytes(std::string_view what, std::span<const uint8_t> bytes,
                                      size_t headerSize, uint32_t magic) {
    // The length is checked first, so the magic is read only from a buffer that holds the whole
    // header.
    if (bytes.size() < headerSize) {
        return common::Fail(
            common::ErrorCode::kInvalidArgument,
            fmt::format("short {}: {} of {} bytes", what, bytes.size(), headerSize));
    }
    const uint32_t found = LoadU32(bytes, 0);
    if (found != magic) {
        return common::Fail(
            common::ErrorCode::kInvalidArgument,
            fmt::format("{} carries magic {:#010x} instead of {:#010x}", what, found, magic));
    }
    return {};
}

common::Result<void> CheckAnnouncedLength(std::string_view what, uint64_t length, uint64_t minimum,
                                          uint64_t maximum) {
    // Both bounds are inclusive: a length equal to minimum or maximum passes.
    if (length < minimum || length > maximum) {
        return common::Fail(
            common::ErrorCode::kInvalidArgument,
            fmt::format("{} {} is outside {} to {}", what, length, minimum, maximum));
    }
    return {};
}

}  // namespace velmor
