#include "platform/memory/input_injector_memory.h"

#include <algorithm>

namespace velmor::platform {

void RecordingInputInjector::SetCanInject(bool can) {
    std::lock_guard lock(mutex_);
    canInject_ = can;
}

void RecordingInputInjector::SetMissingKeysyms(std::vector<uint32_t> keysyms) {
    std::lock_guard lock(mutex_);
    missing_ = std::move(keysyms);
}

void RecordingInputInjector::SetDesktopLocks(KeyLocks locks) {
    std::lock_guard lock(mutex_);
    locks_ = locks;
}

std::vector<RecordingInputInjector::Event> RecordingInputInjector::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void RecordingInputInjector::Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

bool RecordingInputInjector::CanInject() {
    std::lock_guard lock(mutex_);
    return canInject_;
}

DesktopGeometry RecordingInputInjector::Geometry() {
    std::lock_guard lock(mutex_);
    return geometry_;
}

void RecordingInputInjector::MovePointer(int x, int y) {
    Event event;
    event.kind = Kind::kMove;
    event.x = x;
    event.y = y;
    Record(std::move(event));
}

void RecordingInputInjector::SetButton(PointerButton button, bool down, int x, int y) {
    Event event;
    event.kind = Kind::kButton;
    event.x = x;
    event.y = y;
    event.button = button;
    event.down = down;
    Record(std::move(event));
}

void RecordingInputInjector::Scroll(WheelAxis axis, int lines) {
    Event event;
    event.kind = Kind::kScroll;
    event.axis = axis;
    event.lines = lines;
    Record(std::move(event));
}

bool RecordingInputInjector::SetKey(uint32_t keysym, bool down) {
    {
        std::lock_guard lock(mutex_);
        if (std::find(missing_.begin(), missing_.end(), keysym) != missing_.end()) {
            return false;
        }
    }
    Event event;
    event.kind = Kind::kKey;
    event.keysym = keysym;
    event.down = down;
    Record(std::move(event));
    return true;
}

namespace {

// As X does: a lock key switches its lock on as it goes down, and off as it comes up
// when the lock was already on at its press.
void LockKey(bool& lock, std::optional<bool>& switchedOnAtPress, bool down) {
    if (down) {
        switchedOnAtPress = !lock;
        lock = true;
        return;
    }
    if (switchedOnAtPress == false) {
        lock = false;
    }
    switchedOnAtPress.reset();
}

}  // namespace

bool RecordingInputInjector::SetKeyAt(std::string_view keyName, bool down) {
    {
        std::lock_guard lock(mutex_);
        if (keyName == "CAPS") {
            LockKey(locks_.capsLock, capsSwitchedOn_, down);
        } else if (keyName == "NMLK") {
            LockKey(locks_.numLock, numSwitchedOn_, down);
        }
    }
    Event event;
    event.kind = Kind::kKeyAt;
    event.place = std::string(keyName);
    event.down = down;
    Record(std::move(event));
    return true;
}

bool RecordingInputInjector::SetKeypadKeyAt(std::string_view keyName, bool numLock, bool down) {
    Event event;
    event.kind = Kind::kKeypadKeyAt;
    event.place = std::string(keyName);
    event.numLock = numLock;
    event.down = down;
    Record(std::move(event));
    return true;
}

std::optional<KeyLocks> RecordingInputInjector::Locks() {
    std::lock_guard lock(mutex_);
    return locks_;
}

void RecordingInputInjector::SetLocks(KeyLocks locks) {
    SetDesktopLocks(locks);
    Event event;
    event.kind = Kind::kLocks;
    event.locks = locks;
    Record(std::move(event));
}

void RecordingInputInjector::TypeText(std::u32string_view text) {
    Event event;
    event.kind = Kind::kText;
    event.text = std::u32string(text);
    Record(std::move(event));
}

void RecordingInputInjector::ReleaseAll() {
    Event event;
    event.kind = Kind::kReleaseAll;
    Record(std::move(event));
}

void RecordingInputInjector::Record(Event event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

}  // namespace velmor::platform
