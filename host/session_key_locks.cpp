/*
 * Keeps the desktop's Caps Lock and Num Lock in step with the keyboard of the viewer whose keys
 * are being typed, and puts them back when no viewer is left. Look reads the desktop, and its
 * first successful read starts a session that records the states from before it. Follow sets the
 * desktop to one viewer's state, and Restore ends the session. Any change this code did not make
 * is taken as the local person's and is kept at restore.
 */
#include "host/session_key_locks.h"

#include <utility>

#include "base/logger.h"

namespace velmor {
namespace {

const char* LockWord(bool on) {
    return on ? "on" : "off";
}

bool& LockOf(platform::KeyLocks& locks, SessionKeyLocks::Lock lock) {
    return lock == SessionKeyLocks::Lock::kCaps ? locks.capsLock : locks.numLock;
}

bool LockIn(const platform::KeyLocks& locks, SessionKeyLocks::Lock lock) {
    return lock == SessionKeyLocks::Lock::kCaps ? locks.capsLock : locks.numLock;
}

constexpr std::array<SessionKeyLocks::Lock, 2> kLocks = {SessionKeyLocks::Lock::kCaps,
                                                         SessionKeyLocks::Lock::kNum};

}  // namespace

// A lock counts as on while its key is held down, whatever Match last reported.
platform::KeyLocks SessionKeyLocks::Typing(const ViewerLocks& locks) {
    return {locks.locked.capsLock || locks.keyDown[static_cast<size_t>(Lock::kCaps)],
            locks.locked.numLock || locks.keyDown[static_cast<size_t>(Lock::kNum)]};
}

void SessionKeyLocks::Match(uint64_t viewer, platform::KeyLocks locked) {
    ViewerLocks& own = viewers_[viewer];
    own.known = true;
    own.locked = locked;
    if (Look()) {
        Follow(Followed(viewer, false));
    }
}

// A viewer's first key creates an entry whose locks are unknown, so Follow leaves the desktop
// alone for that viewer until Match or a lock key supplies them.
void SessionKeyLocks::BeforeKey(uint64_t viewer, bool takesRepeat) {
    viewers_.try_emplace(viewer);
    if (Look()) {
        Follow(Followed(viewer, takesRepeat));
    }
}

// While one viewer's key is repeating, keys from others that do not take the repeat leave the
// desktop on the repeating viewer's locks.
uint64_t SessionKeyLocks::Followed(uint64_t viewer, bool takesRepeat) const {
    return repeating_ && !takesRepeat ? *repeating_ : viewer;
}

void SessionKeyLocks::LockKeyDown(uint64_t viewer, Lock lock) {
    ViewerLocks& own = viewers_[viewer];
    const auto index = static_cast<size_t>(lock);
    // Pressed again while down, as X takes it: nothing.
    if (own.keyDown[index]) {
        return;
    }
    const bool looked = Look();
    if (!own.known && looked) {
        own.known = true;
        own.locked = left_;
    }
    bool& locked = LockOf(own.locked, lock);
    // keyDown holds the lock's state from before the press. LockKeyUp turns the lock off on
    // release only when it was already on, so a second press switches it off.
    own.keyDown[index] = locked;
    locked = true;
    // While another viewer's key repeats, the switch waits for this viewer's next key:
    // the desktop's locks stay that key's, not for a moment this viewer's.
    if (repeating_ && *repeating_ != viewer) {
        if (looked) {
            Follow(*repeating_);
        }
        return;
    }
    const char* place = lock == Lock::kCaps ? "CAPS" : "NMLK";
    injector_.SetKeyAt(place, true);
    injector_.SetKeyAt(place, false);
    if (looked) {
        // Pressed and let go, the key switched the lock.
        LockOf(left_, lock) = !LockOf(left_, lock);
        // Example: the desktop has Caps off and the viewer presses Caps. The viewer's Caps becomes
        // on, the injected press switches the desktop on, left_ is flipped to match, and Follow
        // finds nothing to change.
        Follow(viewer);
    }
}

void SessionKeyLocks::LockKeyUp(uint64_t viewer, Lock lock) {
    const auto own = viewers_.find(viewer);
    const auto index = static_cast<size_t>(lock);
    if (own == viewers_.end() || !own->second.keyDown[index]) {
        return;
    }
    if (*std::exchange(own->second.keyDown[index], std::nullopt)) {
        LockOf(own->second.locked, lock) = false;
    }
    if (Look()) {
        Follow(Followed(viewer, false));
    }
}

bool SessionKeyLocks::Look() {
    const std::optional<platform::KeyLocks> now = injector_.Locks();
    if (!now) {
        return false;
    }
    if (!session_) {
        session_ = Session{*now, {}};
        left_ = *now;
    }
    for (const Lock lock : kLocks) {
        // A difference from the state this code last left is the local person's doing, and
        // personLeft keeps it so that Restore does not undo it.
        if (LockIn(*now, lock) != LockIn(left_, lock)) {
            session_->personLeft[static_cast<size_t>(lock)] = LockIn(*now, lock);
        }
    }
    left_ = *now;
    return true;
}

void SessionKeyLocks::Follow(uint64_t viewer) {
    const auto found = viewers_.find(viewer);
    // The keys of a viewer whose locks are unknown (one that does not tell them) leave
    // the desktop's as they are.
    if (found == viewers_.end() || !found->second.known) {
        return;
    }
    const platform::KeyLocks wanted = Typing(found->second);
    if (wanted == left_) {
        return;
    }
    injector_.SetLocks(wanted);
    left_ = wanted;
    common::Logger::GetCoreLogger()->info(
        "[INPUT] Caps Lock {} and Num Lock {}, as on the viewer's keyboard.",
        LockWord(wanted.capsLock), LockWord(wanted.numLock));
}

void SessionKeyLocks::Leave(uint64_t viewer) {
    if (viewers_.erase(viewer) == 0) {
        return;
    }
    if (repeating_ == viewer) {
        repeating_.reset();
    }
    if (viewers_.empty()) {
        Restore();
        return;
    }
    if (Look() && repeating_) {
        Follow(*repeating_);
    }
}

void SessionKeyLocks::LeaveAll() {
    viewers_.clear();
    repeating_.reset();
    Restore();
}

void SessionKeyLocks::Restore() {
    // If the desktop cannot be read, the session is dropped and nothing is set.
    if (!session_ || !Look()) {
        session_.reset();
        return;
    }
    const Session session = *std::exchange(session_, std::nullopt);
    // Example: before the session Caps was off and Num was on, and the person turned Num off
    // meanwhile. Restore then sets Caps off and Num off.
    platform::KeyLocks restored = session.before;
    for (const Lock lock : kLocks) {
        if (const std::optional<bool> personLeft = session.personLeft[static_cast<size_t>(lock)]) {
            LockOf(restored, lock) = *personLeft;
        }
    }
    if (restored == left_) {
        return;
    }
    injector_.SetLocks(restored);
    common::Logger::GetCoreLogger()->info(
        "[INPUT] Caps Lock {} and Num Lock {} again, as before the session.",
        LockWord(restored.capsLock), LockWord(restored.numLock));
}

}  // namespace velmor
