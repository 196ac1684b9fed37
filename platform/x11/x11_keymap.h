#pragma once

#include <cstdint>
#include <memory>

namespace velmor::platform {

class X11Connection;

// The keyboard layout of the X server: what each hardware key code means with no
// modifier held. Main thread only (it keeps its own connection).
class X11Keymap {
  public:
    // Nothing when the X server cannot be reached.
    static std::unique_ptr<X11Keymap> Open();
    ~X11Keymap();
    X11Keymap(const X11Keymap&) = delete;
    X11Keymap& operator=(const X11Keymap&) = delete;

    // The group-0, level-0 keysym of `keycode`; 0 when the key has none.
    uint32_t LevelZeroKeysym(uint32_t keycode) const;

  private:
    explicit X11Keymap(std::unique_ptr<X11Connection> connection);
    std::unique_ptr<X11Connection> connection_;
};

}  // namespace velmor::platform
