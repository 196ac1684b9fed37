#pragma once

// Where this build came from, for diagnostic banners. The revision is read from git
// when the build is configured; "unknown" outside a checkout.

namespace velmor::buildinfo {

#ifndef VELMOR_BUILD_COMMIT
#define VELMOR_BUILD_COMMIT "unknown"
#endif

inline constexpr const char* kCommit = VELMOR_BUILD_COMMIT;
inline constexpr const char* kBuiltAtUtc = __DATE__ " " __TIME__;

}  // namespace velmor::buildinfo
