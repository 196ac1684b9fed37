#pragma once

namespace velmor::platform {

// The keyboard's Caps Lock and Num Lock, which a session keeps alike at both ends.
struct KeyLocks {
    bool capsLock = false;
    bool numLock = false;
    bool operator==(const KeyLocks&) const = default;
};

}  // namespace velmor::platform
