#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>

#include "platform/input_injector.h"

namespace velmor {

// The desktop's Caps Lock and Num Lock while viewers change them. Each viewer types
// under its own locks: its tab tells them as it takes the keyboard, its lock keys toggle
// them, and the desktop is brought to them whenever that viewer takes its turn at the
// keyboard after another. Once the last viewer that changed them is gone, each lock
// returns to what it was before the first change, unless the desktop's own person
// changed it meanwhile (it is no longer as the viewers left it). Not thread-safe: its
// owner serialises the calls with the injection.
class SessionKeyLocks {
  public:
    enum class Lock { kCaps, kNum };

    explicit SessionKeyLocks(platform::InputInjector& injector) : injector_(injector) {}

    // `viewer`'s own locks are `wanted`: the desktop's are switched to them.
    void Match(uint64_t viewer, platform::KeyLocks wanted);
    // Before `viewer` presses a key: when another viewer typed last, the desktop's locks
    // become `viewer`'s.
    void BeforeKey(uint64_t viewer);
    // `viewer` presses `lock`'s key, which toggles that lock once the key is released
    // (X switches a lock on at the press and off at the release); call before the press.
    void LockKeyPressed(uint64_t viewer, Lock lock);
    // `viewer` is gone; the last one gone returns the locks.
    void Leave(uint64_t viewer);
    // Every viewer is gone.
    void LeaveAll();

  private:
    void SwitchTo(uint64_t viewer, platform::KeyLocks wanted);
    void Changing(uint64_t viewer, platform::KeyLocks now);
    void Restore();

    platform::InputInjector& injector_;
    // Each viewer's locks as its keyboard has them, once known.
    std::map<uint64_t, platform::KeyLocks> viewerLocks_;
    // The viewer whose keys the desktop's locks were last brought to.
    std::optional<uint64_t> typing_;
    // The locks before the first change, while a viewer that changed them is here.
    std::optional<platform::KeyLocks> found_;
    // The locks as the viewers last left them.
    platform::KeyLocks left_;
    std::set<uint64_t> changedBy_;
};

}  // namespace velmor
