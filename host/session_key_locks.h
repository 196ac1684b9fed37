#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "platform/input_injector.h"

namespace velmor {

// The desktop's Caps Lock and Num Lock while viewers change them: a viewer's tab brings
// them to the viewer's own, and its lock keys toggle them. Once the last viewer that
// changed them is gone, each lock returns to what it was before the first change,
// unless the desktop's own person changed it meanwhile (it is no longer as the viewers
// left it). Not thread-safe: its owner serialises the calls with the injection.
class SessionKeyLocks {
  public:
    explicit SessionKeyLocks(platform::InputInjector& injector) : injector_(injector) {}

    // Switches the locks to `wanted` for `viewer`.
    void Match(uint64_t viewer, platform::KeyLocks wanted);
    // Around a lock key `viewer` presses: the states before it, then after it.
    void BeforeLockKey(uint64_t viewer);
    void AfterLockKey();
    // `viewer` is gone; the last one gone returns the locks.
    void Leave(uint64_t viewer);
    // Every viewer is gone.
    void LeaveAll();

  private:
    void Changing(uint64_t viewer, platform::KeyLocks now);
    void Restore();

    platform::InputInjector& injector_;
    // The locks before the first change, while a viewer that changed them is here.
    std::optional<platform::KeyLocks> found_;
    // The locks as the viewers last left them.
    platform::KeyLocks left_;
    std::set<uint64_t> changedBy_;
};

}  // namespace velmor
