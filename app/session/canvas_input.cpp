/*
 * Turns canvas key, button and wheel events into input packets and tracks what is down on the
 * host. HeldInput maps each held virtual key to the scan codes holding it, so a press, its release
 * and ReleaseAll agree. PendingRelease delays a release until the next press shows whether it was
 * half of a repeat. WheelAccumulator gathers fractional notches until a whole one can go out.
 */
#include "app/session/canvas_input.h"

#include <utility>

#include <QtCore/qnamespace.h>
#include <cmath>

#include "protocol/virtual_key_map.h"

namespace velmor::app {
namespace {

constexpr int kWheelUnitsPerNotch = 120;

InputPacket Packet(InputMessage message, uint64_t value, uint64_t pointerOrValue) {
    InputPacket packet;
    packet.msg = static_cast<uint32_t>(message);
    packet.value = value;
    packet.pointerOrValue = pointerOrValue;
    return packet;
}

// Shift, Control, Alt (each side's own code and the generic one) and the Windows keys.
bool IsModifierKey(uint16_t virtualKey) {
    return (virtualKey >= 16 && virtualKey <= 18) || virtualKey == 91 || virtualKey == 92 ||
           (virtualKey >= 160 && virtualKey <= 165);
}

// Only the right and middle presses map to their own releases; every other message, LeftDown
// included, maps to LeftUp.
InputMessage ReleaseOf(InputMessage down) {
    switch (down) {
        case InputMessage::RightDown:
            return InputMessage::RightUp;
        case InputMessage::MiddleDown:
            return InputMessage::MiddleUp;
        default:
            return InputMessage::LeftUp;
    }
}

}  // namespace

uint16_t VirtualKeyForScanCode(uint32_t scanCode, const KeyNamesLookup& lookup) {
    // No scan code, or no lookup given, yields 0 without calling the lookup.
    if (scanCode == 0 || !lookup)
        return 0;
    // Names are tried in the lookup's order, so the key's own name wins over an alias when both
    // are in the table.
    for (const std::string& name : lookup(scanCode)) {
        if (const uint16_t key = VirtualKeyOfKeyPlace(name))
            return key;
    }
    return 0;
}

uint16_t KeypadNavigationKey(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Home:
            return 36;
        case Qt::Key_End:
            return 35;
        case Qt::Key_Up:
            return 38;
        case Qt::Key_Down:
            return 40;
        case Qt::Key_Left:
            return 37;
        case Qt::Key_Right:
            return 39;
        case Qt::Key_PageUp:
            return 33;
        case Qt::Key_PageDown:
            return 34;
        case Qt::Key_Insert:
            return 45;
        case Qt::Key_Delete:
            return 46;
        case Qt::Key_Clear:
            return 12;
        default:
            return 0;
    }
}

InputPacket KeyLocksPacket(platform::KeyLocks locks) {
    InputPacket packet;
    packet.msg = static_cast<uint32_t>(InputControlCode::KeyboardLocks);
    packet.value = (locks.capsLock ? kCapsLockOn : 0) | (locks.numLock ? kNumLockOn : 0);
    return packet;
}

InputPacket HeldInput::KeyPress(CanvasKey key) {
    // A repeated press inserts a scan code already in the set, so the set is unchanged while
    // another key down still goes out.
    keys_[key.virtualKey].insert(key.scanCode);
    return Packet(InputMessage::KeyDown, key.virtualKey, 0);
}

std::optional<InputPacket> HeldInput::ReleaseBeforePress(CanvasKey key) const {
    const auto held = keys_.find(key.virtualKey);
    // A key up only when other physical keys hold this virtual key, e.g. keypad Enter pressed
    // while the main Enter is down; nothing for a repeat of the same key.
    if (held == keys_.end() || held->second.contains(key.scanCode))
        return std::nullopt;
    return Packet(InputMessage::KeyUp, key.virtualKey, 0);
}

std::optional<InputPacket> HeldInput::KeyRelease(CanvasKey key, bool autoRepeat) {
    const auto held = keys_.find(key.virtualKey);
    if (autoRepeat || held == keys_.end() || held->second.erase(key.scanCode) == 0)
        return std::nullopt;
    if (!held->second.empty())
        return std::nullopt;
    // The entry goes only with its last physical key, so the next press starts from an empty set.
    keys_.erase(held);
    return Packet(InputMessage::KeyUp, key.virtualKey, 0);
}

std::vector<InputPacket> HeldInput::ReleaseAll(uint64_t pointer) {
    std::vector<InputPacket> releases;
    for (const auto& [key, physical] : keys_) {
        if (!IsModifierKey(key))
            releases.push_back(Packet(InputMessage::KeyUp, key, 0));
    }
    for (const InputMessage button : buttons_)
        releases.push_back(Packet(ReleaseOf(button), 0, pointer));
    for (const auto& [key, physical] : keys_) {
        if (IsModifierKey(key))
            releases.push_back(Packet(InputMessage::KeyUp, key, 0));
    }
    // Cleared only after both passes, so the second pass still sees the modifiers.
    keys_.clear();
    buttons_.clear();
    return releases;
}

std::optional<CanvasKey> PendingRelease::Hold(CanvasKey key, uint64_t time) {
    // Taking first empties the slot, so at most one release is ever held.
    std::optional<CanvasKey> earlier = Take();
    key_ = key;
    time_ = time;
    return earlier;
}

std::optional<CanvasKey> PendingRelease::BeforePress(CanvasKey key, bool autoRepeat,
                                                     uint64_t time) {
    // The virtual key and the scan code must both match; a matching press that is neither a repeat
    // nor at the same time makes the release final.
    if (key_ == key && (autoRepeat || time == time_)) {
        key_.reset();
        return std::nullopt;
    }
    return Take();
}

std::optional<CanvasKey> PendingRelease::Take() {
    return std::exchange(key_, std::nullopt);
}

std::optional<int> WheelAccumulator::Add(double notches) {
    pending_ += notches;
    // trunc rounds toward zero, so either direction keeps its remainder: 0.4 then 0.8 makes 1.2,
    // sends 1 and keeps 0.2; -1.2 sends -1 and keeps -0.2.
    const double whole = std::trunc(pending_);
    if (whole == 0)
        return std::nullopt;
    pending_ -= whole;
    return static_cast<int>(whole);
}

InputPacket WheelPacket(InputMessage axis, int notches, uint64_t pointer) {
    // The shift keeps the low 16 bits of the unit count in the top half: 1 notch gives 120 << 16 =
    // 7864320.
    const auto units = static_cast<uint32_t>(notches * kWheelUnitsPerNotch);
    return Packet(axis, static_cast<uint32_t>(units << 16), pointer);
}

}  // namespace velmor::app
