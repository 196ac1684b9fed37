/*
 * Turns viewers' input packets into synthetic pointer and key events on the X desktop through a
 * platform InputInjector, with several viewers sharing one desktop. Each viewer's held buttons,
 * held keys and pending high surrogate live in heldBy_. A key or button therefore stays down while
 * any viewer holds it and comes up when the last holder lets go or leaves. The auto-repeating key
 * is tracked in repeating_, and Caps and Num Lock go through locks_. Methods that touch this state
 * take mutex_, and the Locked helpers expect it to be held already. Inject does nothing while
 * allowed_ is false: PrimePermission sets allowed_ once, and RecheckPermission updates it.
 */
#include "host/remote_input_injection.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/logger.h"
#include "host/received_key_place.h"
#include "platform/clock.h"
#include "platform/display_geometry.h"
#include "platform/key_repeat.h"
#include "protocol/virtual_key_map.h"

namespace velmor {
namespace {

using platform::PointerButton;
using platform::WheelAxis;

// WheelLines divides wheel deltas by this value to count notches.
constexpr int kWheelNotch = 120;

std::shared_ptr<spdlog::logger> Log() {
    return common::Logger::GetCoreLogger();
}

// The desktop point that the picture point b names: the viewer sees the captured
// rectangle, so its positions are spread over that rectangle alone.
bool DesktopPoint(uint64_t b, const platform::DesktopGeometry& geometry, double& x, double& y) {
    const platform::DesktopRect& area = geometry.captured;
    // A capture rectangle with no area gives no point, and the event is dropped.
    if (area.width <= 0 || area.height <= 0) {
        return false;
    }
    // The low 16 bits give x and the next 16 bits give y, each as a fraction of 65536 of the
    // captured rectangle: with area.x 0 and width 1920, a value of 32768 maps to 960.
    x = area.x + static_cast<double>(b & 0xFFFF) * area.width / 65536.0;
    y = area.y + static_cast<double>((b >> 16) & 0xFFFF) * area.height / 65536.0;
    // Clamping keeps the point on the rectangle's last pixel and never one past it.
    x = std::clamp(x, static_cast<double>(area.x), static_cast<double>(area.x + area.width - 1));
    y = std::clamp(y, static_cast<double>(area.y), static_cast<double>(area.y + area.height - 1));
    return true;
}

void PublishRemoteCursor(double x, double y, const platform::DesktopRect& captured,
                         RemotePointer& pointer) {
    // Published in the capture's pixels, which a very large rectangle has fewer of.
    const platform::CaptureScale scale = platform::CaptureScaleOf(captured.width, captured.height);
    // Positions are relative to the captured rectangle's origin and scaled to the capture's
    // pixels. lastInjectMs records when remote input last placed the pointer.
    pointer.x = static_cast<int32_t>(std::lround((x - captured.x) * scale.x));
    pointer.y = static_cast<int32_t>(std::lround((y - captured.y) * scale.y));
    pointer.lastInjectMs = platform::SteadyNowMs();
}

bool SamePixel(double a, double b) {
    // Only whole pixels are compared: 10.2 and 10.9 match, while 10.9 and 11.0 do not.
    return std::floor(a) == std::floor(b);
}

int WheelLines(int wheelDelta) {
    // A delta of at least one notch scrolls whole notches, truncated: 240 and 300 both give 2, and
    // -120 gives -1. A smaller nonzero delta still scrolls one notch in its own direction, so 30
    // gives 1 and -30 gives -1.
    if (std::abs(wheelDelta) >= kWheelNotch) {
        return wheelDelta / kWheelNotch;
    }
    return wheelDelta > 0 ? 1 : -1;
}

std::optional<SessionKeyLocks::Lock> LockAt(std::string_view place) {
    // Only these two places are lock keys, and they go to locks_ instead of being pressed
    // directly.
    if (place == "CAPS") {
        return SessionKeyLocks::Lock::kCaps;
    }
    if (place == "NMLK") {
        return SessionKeyLocks::Lock::kNum;
    }
    return std::nullopt;
}

bool IsPress(InputMessage message) {
    // Only presses are checked against guarded areas, so releases always reach the desktop and a
    // held button can always come up.
    return message == InputMessage::LeftDown || message == InputMessage::RightDown ||
           message == InputMessage::MiddleDown;
}

}  // namespace

RemoteInputInjection::RemoteInputInjection(platform::InputInjector& injector,
                                           const prompts::GuardedScreenAreas& guarded,
                                           ActivityJournal& activity)
    : injector_(injector), guarded_(guarded), activity_(activity) {}

bool RemoteInputInjection::ButtonHeldLocked(PointerButton button) const {
    // This helper and the two after it read heldBy_ and must be called with mutex_ held.
    return std::any_of(heldBy_.begin(), heldBy_.end(),
                       [&](const auto& entry) { return entry.second.buttons.contains(button); });
}

bool RemoteInputInjection::AnyButtonHeldLocked() const {
    return std::any_of(heldBy_.begin(), heldBy_.end(),
                       [](const auto& entry) { return !entry.second.buttons.empty(); });
}

bool RemoteInputInjection::KeyHeldLocked(std::string_view place) const {
    return std::any_of(heldBy_.begin(), heldBy_.end(), [&](const auto& entry) {
        return entry.second.keys.find(place) != entry.second.keys.end();
    });
}

void RemoteInputInjection::CheckPermission() {
    const bool allowed = injector_.CanInject();
    // The result is stored whatever it is, so Inject stops on a display that refuses input, and
    // the activity line tells the local user as well.
    allowed_ = allowed;
    if (allowed) {
        Log()->info("[INPUT] Synthetic input accepted (XTest) - remote input will be injected.");
        return;
    }
    Log()->error(
        "[INPUT] The X display does not accept synthetic input: every injected mouse and key "
        "event is DISCARDED. Run the session on an X server with the XTEST extension, then "
        "reconnect.");
    activity_.Append(
        "[!] Remote control is blocked: the X display does not accept synthetic input (XTEST "
        "extension missing), then reconnect.");
}

void RemoteInputInjection::SetButtonLocked(uint64_t viewer, PointerButton button, bool down,
                                           double x, double y) {
    // A press is recorded for this viewer only. A release clears the button from every viewer,
    // because the desktop has just one such button.
    if (down) {
        heldBy_[viewer].buttons.insert(button);
    } else {
        for (auto& [key, held] : heldBy_) {
            held.buttons.erase(button);
        }
    }
    // Storing the post position lets the next move within the same pixel be skipped, and gives
    // ReleaseHeldKeysLocked a point at which to release buttons.
    lastPostX_ = x;
    lastPostY_ = y;
    hasLastPost_ = true;
    injector_.SetButton(button, down, static_cast<int>(std::floor(x)),
                        static_cast<int>(std::floor(y)));
}

void RemoteInputInjection::InjectMouse(uint64_t viewer, InputMessage message, uint64_t b,
                                       int wheelDelta, RemotePointer& pointer) {
    // The geometry, the guarded-area check and the cursor publishing all happen before mutex_ is
    // taken; only the injection and the held state are handled under the lock.
    const platform::DesktopGeometry geometry = injector_.Geometry();
    double x = 0, y = 0;
    if (!DesktopPoint(b, geometry, x, y)) {
        return;
    }
    if (IsPress(message) &&
        guarded_.IsGuarded(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)))) {
        // Only the person at this computer answers a question put to them.
        Log()->info("[INPUT] A remote press on a question to the local user was dropped.");
        return;
    }
    PublishRemoteCursor(x, y, geometry.captured, pointer);

    std::lock_guard lock(mutex_);
    switch (message) {
        case InputMessage::MouseMove: {
            // A move within the pixel last posted changes nothing a user sees; one pixel
            // further goes out, as a paint program or a window's edge needs it.
            if (!AnyButtonHeldLocked() && hasLastPost_ && SamePixel(x, lastPostX_) &&
                SamePixel(y, lastPostY_)) {
                return;
            }
            lastPostX_ = x;
            lastPostY_ = y;
            hasLastPost_ = true;
            injector_.MovePointer(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
            return;
        }
        case InputMessage::LeftDown:
        case InputMessage::LeftUp:
            SetButtonLocked(viewer, PointerButton::kLeft, message == InputMessage::LeftDown, x, y);
            return;
        case InputMessage::RightDown:
        case InputMessage::RightUp:
            SetButtonLocked(viewer, PointerButton::kRight, message == InputMessage::RightDown, x,
                            y);
            return;
        case InputMessage::MiddleDown:
        case InputMessage::MiddleUp:
            SetButtonLocked(viewer, PointerButton::kMiddle, message == InputMessage::MiddleDown, x,
                            y);
            return;
        case InputMessage::VerticalWheel:
        case InputMessage::HorizontalWheel:
            // A zero delta scrolls nothing.
            if (wheelDelta != 0) {
                injector_.Scroll(message == InputMessage::VerticalWheel ? WheelAxis::kVertical
                                                                        : WheelAxis::kHorizontal,
                                 WheelLines(wheelDelta));
            }
            return;
        default:
            return;
    }
}

// The key goes by its place: the desktop's layout decides what it types.
void RemoteInputInjection::InjectKey(uint64_t viewer, uint16_t virtualKey, bool up) {
    // The keypad's digits are digits, whatever this keyboard's Num Lock says.
    const std::optional<KeypadKey> keypad = KeypadKeyOfVirtualKey(virtualKey);
    // The place is resolved before locking, and a code with no place is dropped without touching
    // the held state.
    const std::optional<std::string_view> place = ReceivedKeyPlace(virtualKey);
    if (!place) {
        Log()->debug("[INPUT] No key place for VK 0x{:02X} - dropped.", virtualKey);
        return;
    }
    std::lock_guard lock(mutex_);
    // Caps Lock and Num Lock presses are never injected here; locks_ receives them instead.
    if (const std::optional<SessionKeyLocks::Lock> lockKey = LockAt(*place)) {
        if (up) {
            locks_.LockKeyUp(viewer, *lockKey);
        } else {
            locks_.LockKeyDown(viewer, *lockKey);
        }
        return;
    }
    bool takesRepeat = false;
    if (!up) {
        // The order matters here. Taking the key from another viewer first lets KeyHeldLocked
        // below see it as free, so this press counts as a fresh one that may start the repeat.
        TakeKeyFromOthersLocked(viewer, *place);
        // A key down already is pressed again (the viewer's auto-repeat): the desktop
        // goes on repeating what it repeated.
        takesRepeat = platform::RepeatsWhileHeld(*place) && !KeyHeldLocked(*place);
        locks_.BeforeKey(viewer, takesRepeat);
    }
    // Keypad keys are pressed with the Num Lock state from the keypad table, so the keypad's
    // digits stay digits; all other keys go by place alone.
    const bool pressed = keypad ? injector_.SetKeypadKeyAt(*place, keypad->numLock, !up)
                                : injector_.SetKeyAt(*place, !up);
    // A key that this keyboard lacks is not recorded as held.
    if (!pressed) {
        Log()->debug("[INPUT] This keyboard has no key {} for VK 0x{:02X} - dropped.", *place,
                     virtualKey);
        return;
    }
    if (up) {
        // A release from any viewer clears the key for all of them, since the desktop key is now
        // up.
        ForgetKeyLocked(*place);
        return;
    }
    heldBy_[viewer].keys.emplace(*place);
    // Only a first press of a key that repeats becomes the repeating key, and locks_ is told which
    // viewer holds it.
    if (takesRepeat) {
        repeating_ = RepeatingKey{viewer, std::string(*place)};
        locks_.Repeating(viewer);
    }
}

// Nobody holds the key at `place` any more.
void RemoteInputInjection::ForgetKeyLocked(std::string_view place) {
    for (auto& [viewer, held] : heldBy_) {
        if (const auto found = held.keys.find(place); found != held.keys.end()) {
            held.keys.erase(found);
        }
    }
    if (repeating_ && repeating_->place == place) {
        NoRepeatLocked();
    }
}

// X repeats only the last key pressed, as long as it stays down: a key let go, or
// another pressed and let go (a typed character, a chord), ends the repeat.
void RemoteInputInjection::NoRepeatLocked() {
    repeating_.reset();
    locks_.Repeating(std::nullopt);
}

// A key another viewer holds down is already down on the desktop, where a second press
// types nothing: it comes up first, so this viewer's press types as it would have alone,
// and from now on it is this viewer's. A viewer's own key pressed again is a repeat.
void RemoteInputInjection::TakeKeyFromOthersLocked(uint64_t viewer, std::string_view place) {
    if (const auto own = heldBy_.find(viewer);
        (own != heldBy_.end() && own->second.keys.contains(place)) || !KeyHeldLocked(place)) {
        return;
    }
    ForgetKeyLocked(place);
    // A release is the same whichever way a keypad key was pressed.
    injector_.SetKeyAt(place, false);
}

// One UTF-16 unit of typed text; a character outside the basic plane arrives as two.
void RemoteInputInjection::InjectCharacter(uint64_t viewer, char16_t unit) {
    char32_t character = 0;
    {
        std::lock_guard lock(mutex_);
        char16_t& pending = heldBy_[viewer].pendingHighSurrogate;
        // Every unit clears the pending high surrogate, so a high surrogate followed by anything
        // other than a low one is dropped.
        const char16_t high = std::exchange(pending, 0);
        // A high surrogate waits for its partner and types nothing yet.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            pending = unit;
            return;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            // A low surrogate with no waiting high is dropped.
            if (high == 0) {
                return;
            }
            character = 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00);
        } else {
            character = unit;
        }
        // A typed character ends the X repeat, so the repeat state is cleared before typing; the
        // typing itself runs after the lock is released.
        NoRepeatLocked();
    }
    const char32_t text[] = {character};
    injector_.TypeText(std::u32string_view(text, 1));
}

void RemoteInputInjection::Inject(const InputPacket& packet, uint64_t viewer,
                                  RemotePointer& pointer) {
    if (!allowed_) {
        return;
    }
    // The wheel delta is read as a signed value from the high 16 bits, so 0xFF88 there gives -120.
    // The key code or UTF-16 unit comes from the low 16 bits.
    const auto wheelDelta = static_cast<int16_t>((packet.value >> 16) & 0xFFFF);
    const auto keyCode = static_cast<uint16_t>(packet.value & 0xFFFF);
    if (packet.Is(InputControlCode::KeyboardLocks)) {
        std::lock_guard lock(mutex_);
        // Lock-state packets hand locks_ this viewer's Caps Lock and Num Lock flags, and nothing
        // is injected directly.
        locks_.Match(viewer, {(packet.value & kCapsLockOn) != 0, (packet.value & kNumLockOn) != 0});
        return;
    }
    const auto message = static_cast<InputMessage>(packet.msg);
    switch (message) {
        case InputMessage::MouseMove:
        case InputMessage::LeftDown:
        case InputMessage::LeftUp:
        case InputMessage::RightDown:
        case InputMessage::RightUp:
        case InputMessage::MiddleDown:
        case InputMessage::MiddleUp:
            InjectMouse(viewer, message, packet.pointerOrValue, 0, pointer);
            return;
        case InputMessage::VerticalWheel:
        case InputMessage::HorizontalWheel:
            InjectMouse(viewer, message, packet.pointerOrValue, wheelDelta, pointer);
            return;
        case InputMessage::LeftClick:
            // A click is a press followed by a release at the same point, and each one goes
            // through InjectMouse's checks on its own.
            InjectMouse(viewer, InputMessage::LeftDown, packet.pointerOrValue, 0, pointer);
            InjectMouse(viewer, InputMessage::LeftUp, packet.pointerOrValue, 0, pointer);
            return;
        case InputMessage::KeyDown:
        case InputMessage::SysKeyDown:
            InjectKey(viewer, keyCode, false);
            return;
        case InputMessage::KeyUp:
        case InputMessage::SysKeyUp:
            InjectKey(viewer, keyCode, true);
            return;
        case InputMessage::Char:
            InjectCharacter(viewer, static_cast<char16_t>(keyCode));
            return;
        default:
            return;
    }
}

void RemoteInputInjection::PressChord(uint32_t keysym,
                                      std::initializer_list<std::string_view> modifiers) {
    std::lock_guard lock(mutex_);
    std::vector<std::string_view> pressed;
    for (const std::string_view modifier : modifiers) {
        // A modifier that some viewer already holds is left alone: it is not pressed here and not
        // released afterwards. A modifier the keyboard lacks is skipped as well.
        if (!KeyHeldLocked(modifier) && injector_.SetKeyAt(modifier, true)) {
            pressed.push_back(modifier);
        }
    }
    // The chord's key is released straight away only if its press went through, and that press
    // ends the X repeat.
    if (injector_.SetKey(keysym, true)) {
        injector_.SetKey(keysym, false);
        NoRepeatLocked();
    }
    // The modifiers come up in the reverse order of being pressed.
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
        injector_.SetKeyAt(*it, false);
    }
}

void RemoteInputInjection::TypeText(std::u32string_view text) {
    {
        std::lock_guard lock(mutex_);
        // Typed text ends the X repeat, so the repeat is cleared first under the lock; the typing
        // itself happens outside it.
        NoRepeatLocked();
    }
    injector_.TypeText(text);
}

void RemoteInputInjection::ReleaseHeld(uint64_t viewer) {
    std::lock_guard lock(mutex_);
    ReleaseHeldKeysLocked(viewer);
    // The repeat ends only when it belongs to the leaving viewer, and then locks_ forgets that
    // viewer.
    if (repeating_ && repeating_->viewer == viewer) {
        NoRepeatLocked();
    }
    locks_.Leave(viewer);
}

void RemoteInputInjection::ReleaseHeldKeysLocked(uint64_t viewer) {
    const auto found = heldBy_.find(viewer);
    if (found == heldBy_.end()) {
        return;
    }
    const HeldInput released = std::move(found->second);
    heldBy_.erase(found);
    if (heldBy_.empty()) {
        // Nobody holds anything any more: the injector also gives back its lent keys.
        injector_.ReleaseAll();
        return;
    }
    // What another viewer also holds stays down for that viewer.
    for (const PointerButton button : released.buttons) {
        if (!ButtonHeldLocked(button)) {
            // Buttons come up at the last posted point, because a leave brings no new position.
            injector_.SetButton(button, false, static_cast<int>(std::floor(lastPostX_)),
                                static_cast<int>(std::floor(lastPostY_)));
        }
    }
    for (const std::string& place : released.keys) {
        if (!KeyHeldLocked(place)) {
            injector_.SetKeyAt(place, false);
        }
    }
}

void RemoteInputInjection::ReleaseAll() {
    std::lock_guard lock(mutex_);
    // Drops every viewer's held state and the repeat in one step, and lets the injector release
    // everything itself rather than key by key.
    heldBy_.clear();
    repeating_.reset();
    injector_.ReleaseAll();
    locks_.LeaveAll();
}

void RemoteInputInjection::PrimePermission() {
    // CheckPermission runs at most once per object, however many threads call this; later changes
    // go through RecheckPermission.
    std::call_once(permissionChecked_, [this] { CheckPermission(); });
}

bool RemoteInputInjection::RecheckPermission() {
    const bool allowed = injector_.CanInject();
    // exchange stores the new result and returns the old one, so true comes back only on a change
    // from refused to accepted. A display that stops accepting input just sets allowed_ to false
    // without logging.
    if (allowed_.exchange(allowed) || !allowed) {
        return false;
    }
    Log()->info("[INPUT] Synthetic input now accepted - remote input is now live.");
    activity_.Append("[+] Synthetic input accepted - remote mouse and keyboard are now active.");
    return true;
}

}  // namespace velmor
