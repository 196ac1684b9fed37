/*
 * Records each injected input as an Event under one mutex, and tracks the state a desktop would
 * keep: keys down by place, pointer buttons down, caps and num lock, and the repeating place-named
 * key. Place-named presses go through SetPlace, which applies X's rules for lock keys and repeated
 * presses before recording. Keysym and text input end any repeat. ReleaseAll lets go of everything
 * as though each held key came up. Tests set canInject_, missing keysyms and desktop locks, then
 * read events and state back.
 */
#include "platform/memory/input_injector_memory.h"

#include <algorithm>

#include "platform/key_repeat.h"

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

KeyLocks RecordingInputInjector::TypingLocks() const {
    std::lock_guard lock(mutex_);
    return TypingLocksLocked();
}

// The caller must hold mutex_. While CAPS or NMLK is held, its lock counts as on for typing, even
// if SetDesktopLocks cleared it meanwhile.
KeyLocks RecordingInputInjector::TypingLocksLocked() const {
    return {locks_.capsLock || capsSwitchedOn_.has_value(),
            locks_.numLock || numSwitchedOn_.has_value()};
}

std::optional<std::string> RecordingInputInjector::RepeatingKey() const {
    std::lock_guard lock(mutex_);
    return repeating_;
}

bool RecordingInputInjector::KeyDown(std::string_view place) const {
    std::lock_guard lock(mutex_);
    return down_.contains(place);
}

bool RecordingInputInjector::ButtonDown(PointerButton button) const {
    std::lock_guard lock(mutex_);
    return buttonsDown_.contains(button);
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
    {
        std::lock_guard lock(mutex_);
        if (down) {
            // buttonsDown_ is a set, so repeated presses of a button are kept once and one release
            // clears it.
            buttonsDown_.insert(button);
        } else {
            buttonsDown_.erase(button);
        }
    }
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
        // A keysym marked missing is refused before anything is recorded or any repeat is ended.
        if (std::find(missing_.begin(), missing_.end(), keysym) != missing_.end()) {
            return false;
        }
    }
    Event event;
    event.kind = Kind::kKey;
    event.keysym = keysym;
    event.down = down;
    {
        // The key typing the symbol repeats now, and no key named by its place.
        std::lock_guard lock(mutex_);
        if (down) {
            repeating_.reset();
        }
    }
    Record(std::move(event));
    return true;
}

namespace {

// As X does: a lock key switches its lock on as it goes down, and off as it comes up
// when the lock was already on at its press.
void LockKey(bool& lock, std::optional<bool>& switchedOnAtPress, bool down) {
    if (down) {
        // With caps off: the first press and release leave it on; the next press finds it on, so
        // that release switches it off.
        switchedOnAtPress = !lock;
        lock = true;
        return;
    }
    // An empty optional, meaning a release with no press seen, leaves the lock as it is.
    if (switchedOnAtPress == false) {
        lock = false;
    }
    switchedOnAtPress.reset();
}

}  // namespace

bool RecordingInputInjector::SetKeyAt(std::string_view keyName, bool down) {
    // Unlike SetKey, a place-named key is never refused.
    SetPlace(Kind::kKeyAt, keyName, false, down);
    return true;
}

bool RecordingInputInjector::SetKeypadKeyAt(std::string_view keyName, bool numLock, bool down) {
    SetPlace(Kind::kKeypadKeyAt, keyName, numLock, down);
    return true;
}

void RecordingInputInjector::SetPlace(Kind kind, std::string_view keyName, bool numLock,
                                      bool down) {
    Event event;
    event.kind = kind;
    event.place = std::string(keyName);
    event.numLock = numLock;
    event.down = down;
    std::lock_guard lock(mutex_);
    // X takes no notice of a key pressed again while it is down, nor of one let go while
    // it is up.
    const bool wasDown = down_.contains(keyName);
    // A repeated press or release changes no state but is still recorded as an event.
    if (down != wasDown) {
        if (keyName == "CAPS") {
            LockKey(locks_.capsLock, capsSwitchedOn_, down);
        } else if (keyName == "NMLK") {
            LockKey(locks_.numLock, numSwitchedOn_, down);
        }
        if (down) {
            down_.insert(event.place);
            // A press of a key RepeatsWhileHeld rejects leaves an earlier repeat running.
            if (RepeatsWhileHeld(keyName)) {
                repeating_ = event.place;
            }
        } else {
            down_.erase(event.place);
            // Releasing some other key leaves the repeat alone.
            if (repeating_ == keyName) {
                repeating_.reset();
            }
        }
    }
    // Down events carry the locks in force after the press, so a CAPS press that switches caps on
    // reports it on.
    if (down) {
        event.locks = TypingLocksLocked();
    }
    events_.push_back(std::move(event));
}

std::optional<KeyLocks> RecordingInputInjector::Locks() {
    std::lock_guard lock(mutex_);
    return locks_;
}

void RecordingInputInjector::SetLocks(KeyLocks locks) {
    // Unlike SetDesktopLocks, this also records a kLocks event.
    SetDesktopLocks(locks);
    Event event;
    event.kind = Kind::kLocks;
    event.locks = locks;
    Record(std::move(event));
}

void RecordingInputInjector::TypeText(std::u32string_view text) {
    {
        // Each character is a key pressed and let go, which ends any repeat.
        std::lock_guard lock(mutex_);
        // Empty text is still recorded but leaves the repeat running.
        if (!text.empty()) {
            repeating_.reset();
        }
    }
    Event event;
    event.kind = Kind::kText;
    event.text = std::u32string(text);
    Record(std::move(event));
}

void RecordingInputInjector::ReleaseAll() {
    {
        std::lock_guard lock(mutex_);
        // Held lock keys go through their release rule first, so a lock their press switched on
        // stays on.
        if (down_.contains("CAPS")) {
            LockKey(locks_.capsLock, capsSwitchedOn_, false);
        }
        if (down_.contains("NMLK")) {
            LockKey(locks_.numLock, numSwitchedOn_, false);
        }
        // Only one kReleaseAll event is recorded, not one per released key or button.
        down_.clear();
        buttonsDown_.clear();
        repeating_.reset();
    }
    Event event;
    event.kind = Kind::kReleaseAll;
    Record(std::move(event));
}

void RecordingInputInjector::Record(Event event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

}  // namespace velmor::platform
