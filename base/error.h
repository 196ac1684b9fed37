#pragma once

#include <cstdint>
#include <string>

namespace velmor::common {

enum class ErrorCode : uint16_t {
    kInvalidArgument = 100,
    kAllocationFailed = 101,
    kNotFound = 103,
    kNotInitialized = 106,
    kPlatformFailure = 400,
    kCodecFailure = 401,
    kDecodeFailed = 402,
    kNoOutputFrame = 403,
    kHandshakeFailed = 600,
    kEncryptFailed = 602,
    kDecryptFailed = 603,
};

enum class ErrorCategory : uint8_t {
    kGeneral = 1,
    kCodec = 4,
    kPlatform = 9,
};

// The one error value of the program. Readers must accept code and category values
// outside the named ones.
struct Error {
    ErrorCode code = ErrorCode::kInvalidArgument;
    ErrorCategory category = ErrorCategory::kGeneral;
    std::string message;
    // Operating-system status of the failed call, stored bit for bit; 0 when none.
    uint32_t osError = 0;

    // "[Error code: C, OS error: 0xXXXXXXXX] message", or "[Error code: C] message"
    // when there is no OS error. The category is never printed.
    std::string ToString() const;
};

}  // namespace velmor::common
