#include "host/session_key_locks.h"

#include <utility>

#include "base/logger.h"

namespace velmor {
namespace {

const char* LockWord(bool on) {
    return on ? "on" : "off";
}

}  // namespace

void SessionKeyLocks::Match(uint64_t viewer, platform::KeyLocks wanted) {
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

void SessionKeyLocks::BeforeLockKey(uint64_t viewer) {
    if (const std::optional<platform::KeyLocks> now = injector_.Locks()) {
        Changing(viewer, *now);
    }
}

void SessionKeyLocks::AfterLockKey() {
    if (const std::optional<platform::KeyLocks> now = injector_.Locks()) {
        left_ = *now;
    }
}

void SessionKeyLocks::Changing(uint64_t viewer, platform::KeyLocks now) {
    if (!found_) {
        found_ = now;
    }
    changedBy_.insert(viewer);
}

void SessionKeyLocks::Leave(uint64_t viewer) {
    if (changedBy_.erase(viewer) > 0 && changedBy_.empty()) {
        Restore();
    }
}

void SessionKeyLocks::LeaveAll() {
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
