#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace velmor {

// What keeps lines the viewer's sessions could write by the thousand down to a few:
// one set per viewer service, counted over all of its sessions.
struct ViewerLogRates {
    // Video access units the decoder refused; the first and every hundredth is logged.
    std::atomic<uint64_t> decodeFailures{0};
    // The layout of the first decoded picture is logged once.
    std::once_flag decodedBufferLogged;
    // Call pictures (camera or share) that could not be decoded; the first and every
    // hundredth is logged.
    std::atomic<uint32_t> callPictureFailures{0};
};

}  // namespace velmor
