#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "platform/input_injector.h"

namespace velmor {

// The desktop's Caps Lock and Num Lock while viewers type. Each viewer types under its
// own locks, as its keyboard has them: its tab tells them as it takes the keyboard, and
// its lock keys switch them as X does (on at the press, off at the release when the lock
// was on before the press; on while the key is down). Before a viewer's key the desktop's
// locks become that viewer's, except while another viewer's key repeats on the desktop
// (X repeats the last key pressed, under the locks of the moment): then a key that does
// not repeat, a lock notice or a lock key leaves them to the repeating one. A lock key
// reaches the desktop pressed and let go at once: held down there, it would hold its lock
// over every viewer's keys. Once the last viewer is gone each lock returns to what it was
// before the first one came, unless the desktop's own person switched it meanwhile: then
// it stays as they left it. The desktop's locks are read before every key a viewer
// presses, so a switch of its person counts from then. Not thread-safe: its owner
// serialises the calls with the injection.
class SessionKeyLocks {
  public:
    enum class Lock { kCaps, kNum };

    explicit SessionKeyLocks(platform::InputInjector& injector) : injector_(injector) {}

    // `viewer`'s keyboard has `locked` (its tab took the keyboard).
    void Match(uint64_t viewer, platform::KeyLocks locked);
    // Before `viewer` presses a key other than a lock key; `takesRepeat`: the key repeats
    // and was not down already, so the desktop repeats it from now on.
    void BeforeKey(uint64_t viewer, bool takesRepeat);
    // `viewer` presses `lock`'s key, or lets go of it.
    void LockKeyDown(uint64_t viewer, Lock lock);
    void LockKeyUp(uint64_t viewer, Lock lock);
    // The key the desktop repeats is `viewer`'s from now on, or nobody's.
    void Repeating(std::optional<uint64_t> viewer) { repeating_ = viewer; }
    // `viewer` is gone; the last one gone returns the locks.
    void Leave(uint64_t viewer);
    // Every viewer is gone.
    void LeaveAll();

  private:
    struct ViewerLocks {
        // Known once told, or once the viewer used a lock key (it then starts from the
        // desktop's, which its keys typed under).
        bool known = false;
        platform::KeyLocks locked;
        // Per lock whose key the viewer holds: whether the lock was on at the press.
        std::array<std::optional<bool>, 2> keyDown;
    };
    // What the desktop was before the viewers came, and what its person switched since.
    struct Session {
        platform::KeyLocks before;
        std::array<std::optional<bool>, 2> personLeft;
    };

    static platform::KeyLocks Typing(const ViewerLocks& locks);
    // Reads the desktop's locks; a lock not as the viewers left it was switched by its
    // person. False when they cannot be read.
    bool Look();
    // Brings the desktop's locks to `viewer`'s typing locks, when known.
    void Follow(uint64_t viewer);
    // The viewer whose locks the desktop follows after `viewer`'s key or notice: a key
    // that takes no repeat leaves them to the viewer whose key repeats.
    uint64_t Followed(uint64_t viewer, bool takesRepeat) const;
    void Restore();

    platform::InputInjector& injector_;
    std::map<uint64_t, ViewerLocks> viewers_;
    std::optional<uint64_t> repeating_;
    std::optional<Session> session_;
    // The desktop's locks as the viewers left them, while a session is on.
    platform::KeyLocks left_;
};

}  // namespace velmor
