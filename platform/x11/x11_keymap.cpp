#include "platform/x11/x11_keymap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "platform/x11/x11_connection.h"

namespace velmor::platform {

std::unique_ptr<X11Keymap> X11Keymap::Open() {
    auto connection = X11Connection::Open();
    if (!connection)
        return nullptr;
    return std::unique_ptr<X11Keymap>(new X11Keymap(std::move(*connection)));
}

X11Keymap::X11Keymap(std::unique_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {}

X11Keymap::~X11Keymap() = default;

uint32_t X11Keymap::LevelZeroKeysym(uint32_t keycode) const {
    if (keycode < 8 || keycode > 255 || connection_->Lost())
        return 0;
    return static_cast<uint32_t>(
        XkbKeycodeToKeysym(connection_->Get(), static_cast<KeyCode>(keycode), 0, 0));
}

}  // namespace velmor::platform
