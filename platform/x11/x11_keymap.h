#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/key_locks.h"

namespace velmor::platform {

class X11Connection;
class XkbKeyboardMap;

// The keyboard of the X server: the place of each hardware key code, by the names XKB
// gives the keys, and its lock states. A layout or key numbering changed while the application runs
// applies from the next key. Main thread only (it keeps its own connection).
class X11Keymap {
  public:
    // Nothing when the X server cannot be reached or has no keyboard extension.
    static std::unique_ptr<X11Keymap> Open();
    ~X11Keymap();
    X11Keymap(const X11Keymap&) = delete;
    X11Keymap& operator=(const X11Keymap&) = delete;

    // The XKB name of the key `keycode` ("AC01", "LSGT"), then its aliases; none for a
    // key without a name.
    std::vector<std::string> KeyNames(uint32_t keycode);
    // Caps Lock and Num Lock as they are now; nothing when the server cannot tell.
    std::optional<KeyLocks> Locks();

  private:
    X11Keymap(std::unique_ptr<X11Connection> connection, std::unique_ptr<XkbKeyboardMap> keyboard);
    std::unique_ptr<X11Connection> connection_;
    std::unique_ptr<XkbKeyboardMap> keyboard_;
};

}  // namespace velmor::platform
