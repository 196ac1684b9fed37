#include "host/session_key_locks.h"

#include <utility>

#include "base/logger.h"

namespace velmor {
namespace {

const char* LockWord(bool on) {
    return on ? "on" : "off";
}

platform::KeyLocks Toggled(platform::KeyLocks locks, SessionKeyLocks::Lock lock) {
    bool& toggled = lock == SessionKeyLocks::Lock::kCaps ? locks.capsLock : locks.numLock;
    toggled = !toggled;
    return locks;
}

}  // namespace

void SessionKeyLocks::Match(uint64_t viewer, platform::KeyLocks wanted) {
    viewerLocks_[viewer] = wanted;
    SwitchTo(viewer, wanted);
}

void SessionKeyLocks::BeforeKey(uint64_t viewer) {
    if (typing_ == viewer) {
        return;
    }
    // The first keys of a viewer whose locks are unknown (a viewer that does not tell
    // them) leave the desktop's as they are.
    if (const auto known = viewerLocks_.find(viewer); known != viewerLocks_.end()) {
        SwitchTo(viewer, known->second);
    }
}

void SessionKeyLocks::SwitchTo(uint64_t viewer, platform::KeyLocks wanted) {
    typing_ = viewer;
    const std::optional<platform::KeyLocks> now = injector_.Locks();
    if (!now || *now == wanted) {
        return;
    }
    Changing(viewer, *now);
    injector_.SetLocks(wanted);
    // What was set, not a read after it: the desktop's person may switch a lock at once.
    left_ = wanted;
    common::Logger::GetCoreLogger()->info(
        "[INPUT] Caps Lock {} and Num Lock {}, as on the viewer's keyboard.",
        LockWord(wanted.capsLock), LockWord(wanted.numLock));
}

void SessionKeyLocks::LockKeyPressed(uint64_t viewer, Lock lock) {
    const std::optional<platform::KeyLocks> now = injector_.Locks();
    if (!now) {
        return;
    }
    Changing(viewer, *now);
    // Known now, not read after the key: a lock goes off only when its key comes up.
    left_ = Toggled(*now, lock);
    const auto known = viewerLocks_.find(viewer);
    viewerLocks_[viewer] = known != viewerLocks_.end() ? Toggled(known->second, lock) : left_;
    typing_ = viewer;
}

void SessionKeyLocks::Changing(uint64_t viewer, platform::KeyLocks now) {
    if (!found_) {
        found_ = now;
    }
    changedBy_.insert(viewer);
}

void SessionKeyLocks::Leave(uint64_t viewer) {
    viewerLocks_.erase(viewer);
    if (typing_ == viewer) {
        typing_.reset();
    }
    if (changedBy_.erase(viewer) > 0 && changedBy_.empty()) {
        Restore();
    }
}

void SessionKeyLocks::LeaveAll() {
    viewerLocks_.clear();
    typing_.reset();
    changedBy_.clear();
    Restore();
}

void SessionKeyLocks::Restore() {
    const std::optional<platform::KeyLocks> found = std::exchange(found_, std::nullopt);
    const std::optional<platform::KeyLocks> now = injector_.Locks();
    if (!found || !now) {
        return;
    }
    // A lock the desktop's person switched since the viewers' last change is theirs.
    platform::KeyLocks restored = *now;
    if (now->capsLock == left_.capsLock) {
        restored.capsLock = found->capsLock;
    }
    if (now->numLock == left_.numLock) {
        restored.numLock = found->numLock;
    }
    if (restored == *now) {
        return;
    }
    injector_.SetLocks(restored);
    common::Logger::GetCoreLogger()->info(
        "[INPUT] Caps Lock {} and Num Lock {} again, as before the session.",
        LockWord(restored.capsLock), LockWord(restored.numLock));
}

}  // namespace velmor
