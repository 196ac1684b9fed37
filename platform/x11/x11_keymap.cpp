/*
 * Gives the XKB names of hardware key codes and the lock states through its own X connection and
 * an XkbKeyboardMap built on it. Both queries return nothing once that connection is lost, so a
 * dead server is never asked.
 */
#include "platform/x11/x11_keymap.h"

#include "platform/x11/x11_connection.h"
#include "platform/x11/xkb_key_locks.h"
#include "platform/x11/xkb_keyboard_map.h"

namespace velmor::platform {

std::unique_ptr<X11Keymap> X11Keymap::Open() {
    auto connection = X11Connection::Open();
    if (!connection)
        return nullptr;
    // On failure the connection just opened is closed when the result goes out of scope.
    std::unique_ptr<XkbKeyboardMap> keyboard = XkbKeyboardMap::Open((*connection)->Get());
    if (!keyboard)
        return nullptr;
    return std::unique_ptr<X11Keymap>(new X11Keymap(std::move(*connection), std::move(keyboard)));
}

X11Keymap::X11Keymap(std::unique_ptr<X11Connection> connection,
                     std::unique_ptr<XkbKeyboardMap> keyboard)
    : connection_(std::move(connection)), keyboard_(std::move(keyboard)) {}

X11Keymap::~X11Keymap() = default;

std::vector<std::string> X11Keymap::KeyNames(uint32_t keycode) {
    // X key codes run from 8 to 255; any other value has no name.
    if (keycode < 8 || keycode > 255 || connection_->Lost())
        return {};
    return keyboard_->NamesOf(static_cast<KeyCode>(keycode));
}

std::optional<KeyLocks> X11Keymap::Locks() {
    if (connection_->Lost())
        return std::nullopt;
    return ReadKeyLocks(connection_->Get(), *keyboard_);
}

}  // namespace velmor::platform
