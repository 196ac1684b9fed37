#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/key_locks.h"

namespace velmor::platform {

// A rectangle of the desktop in pixels; the desktop's origin is the top-left corner of
// the screen the pointer moves on.
struct DesktopRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct DesktopGeometry {
    // The bounding box of every monitor.
    DesktopRect desktop;
    // The captured rectangle (captured_display.h): a viewer's pointer positions are
    // spread over it, as they are points of its picture.
    DesktopRect captured;
};

enum class PointerButton { kLeft, kRight, kMiddle };
enum class WheelAxis { kVertical, kHorizontal };

// Synthetic mouse and keyboard input into the local desktop. A key is named by its place
// on the keyboard (its XKB key name, such as "AC01" or "RALT"), so the desktop's layout
// gives it its meaning, or by the X keysym it should produce. Every call is safe from
// any thread; calls are applied in the order they are made.
class InputInjector {
  public:
    virtual ~InputInjector() = default;

    // True when the desktop accepts synthetic input right now.
    virtual bool CanInject() = 0;
    virtual DesktopGeometry Geometry() = 0;

    virtual void MovePointer(int x, int y) = 0;
    // Moves to (x, y), then presses or releases the button there.
    virtual void SetButton(PointerButton button, bool down, int x, int y) = 0;
    // `lines` notches; positive scrolls up (vertical) or right (horizontal).
    virtual void Scroll(WheelAxis axis, int lines) = 0;
    // Presses or releases the key that produces `keysym`. A keysym no key of the current
    // layout produces is lent a spare key for as long as needed. False when the key
    // could not be produced at all.
    virtual bool SetKey(uint32_t keysym, bool down) = 0;
    // Presses or releases the key at the place XKB names `keyName` on this keyboard,
    // whatever it types here. False when the keyboard has no key there.
    virtual bool SetKeyAt(std::string_view keyName, bool down) = 0;
    // Presses or releases the keypad key at `keyName` as it types with Num Lock on
    // (a digit) or off (a navigation key), whatever the desktop's Num Lock: the key
    // itself where it types that now, else a spare key lent that symbol. False when the
    // keyboard has no key there.
    virtual bool SetKeypadKeyAt(std::string_view keyName, bool numLock, bool down) = 0;
    // The desktop keyboard's Caps Lock and Num Lock now; nothing when unknown.
    virtual std::optional<KeyLocks> Locks() = 0;
    // Switches them to `locks`.
    virtual void SetLocks(KeyLocks locks) = 0;
    // Types each character (Unicode code points) as a press and release, independent of
    // the keyboard layout and of the locks and Shift in effect: with the key of the
    // layout that types it, holding Shift or the level-shift keys its level needs, else
    // with a spare key lent to it.
    virtual void TypeText(std::u32string_view text) = 0;
    // Releases every key and button this injector pressed and has not released, and
    // gives back every spare key it lent, so nothing stays held once a viewer is gone.
    virtual void ReleaseAll() = 0;
};

// An injector for the X display named by $DISPLAY (XTest). It connects on first use;
// while no display with XTest can be reached, CanInject is false and calls do nothing.
// Once its connection broke (the X server went away) it stays so: no call waits on the
// dead display, whichever thread makes it.
std::unique_ptr<InputInjector> CreateX11InputInjector();

}  // namespace velmor::platform
