#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/input_injector.h"

namespace velmor::platform {

// Records what was injected instead of injecting it, for tests of the code that decides
// what to inject. Its keyboard behaves as X's does where the locks are concerned: a lock
// key ("CAPS", "NMLK") switches its lock on at the press and off at the release, keys
// type under a lock while its key is down as well as while it is locked, and the last
// key pressed repeats while it stays down (RepeatsWhileHeld).
class RecordingInputInjector final : public InputInjector {
  public:
    enum class Kind {
        kMove,
        kButton,
        kScroll,
        kKey,
        kKeyAt,
        kKeypadKeyAt,
        kLocks,
        kText,
        kReleaseAll
    };
    struct Event {
        Kind kind = Kind::kMove;
        int x = 0;
        int y = 0;
        PointerButton button = PointerButton::kLeft;
        WheelAxis axis = WheelAxis::kVertical;
        int lines = 0;
        uint32_t keysym = 0;
        // The XKB key name of a key pressed by its place.
        std::string place;
        // A keypad key: pressed as it types with Num Lock on or off.
        bool numLock = false;
        bool down = false;
        // The locks set; for a key pressed, the locks it typed under (TypingLocks).
        KeyLocks locks;
        std::u32string text;
    };

    explicit RecordingInputInjector(DesktopGeometry geometry = {{0, 0, 1280, 800},
                                                                {0, 0, 1280, 800}})
        : geometry_(geometry) {}

    void SetCanInject(bool can);
    // Keysyms SetKey refuses, as a layout without that key would.
    void SetMissingKeysyms(std::vector<uint32_t> keysyms);
    // The desktop's locks as its own person leaves them.
    void SetDesktopLocks(KeyLocks locks);
    std::vector<Event> Events() const;
    void Clear();
    // The locks the desktop's keys type under now: each lock while it is locked or its
    // key is down.
    KeyLocks TypingLocks() const;
    // The key (by place) the desktop repeats now: the last key pressed, if it repeats
    // and is still down.
    std::optional<std::string> RepeatingKey() const;
    // Whether the key at `place`, or `button`, is down now.
    bool KeyDown(std::string_view place) const;
    bool ButtonDown(PointerButton button) const;

    bool CanInject() override;
    DesktopGeometry Geometry() override;
    void MovePointer(int x, int y) override;
    void SetButton(PointerButton button, bool down, int x, int y) override;
    void Scroll(WheelAxis axis, int lines) override;
    bool SetKey(uint32_t keysym, bool down) override;
    bool SetKeyAt(std::string_view keyName, bool down) override;
    bool SetKeypadKeyAt(std::string_view keyName, bool numLock, bool down) override;
    std::optional<KeyLocks> Locks() override;
    void SetLocks(KeyLocks locks) override;
    void TypeText(std::u32string_view text) override;
    void ReleaseAll() override;

  private:
    void Record(Event event);
    KeyLocks TypingLocksLocked() const;
    void SetPlace(Kind kind, std::string_view keyName, bool numLock, bool down);

    mutable std::mutex mutex_;
    DesktopGeometry geometry_;
    bool canInject_ = true;
    std::vector<uint32_t> missing_;
    KeyLocks locks_;
    // Whether the lock key now down switched its lock on; nothing while it is up.
    std::optional<bool> capsSwitchedOn_;
    std::optional<bool> numSwitchedOn_;
    // The keys down, by place.
    std::set<std::string, std::less<>> down_;
    std::set<PointerButton> buttonsDown_;
    std::optional<std::string> repeating_;
    std::vector<Event> events_;
};

}  // namespace velmor::platform
