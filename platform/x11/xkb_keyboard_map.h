#pragma once

#include <X11/XKBlib.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::platform {

// The keyboard of one X connection as XKB describes it: its keys' names and what each
// key types at each level. The server announces every change of layout or key names
// on the connection; the description is read again at the first use after one, so a
// layout changed while the application runs applies from the next key. For the one
// thread that uses the connection; the connection's events are this object's.
class XkbKeyboardMap {
  public:
    // Nothing when the connection has no keyboard extension.
    static std::unique_ptr<XkbKeyboardMap> Open(Display* display);
    ~XkbKeyboardMap();
    XkbKeyboardMap(const XkbKeyboardMap&) = delete;
    XkbKeyboardMap& operator=(const XkbKeyboardMap&) = delete;

    // The current description; null when it could not be read.
    XkbDescPtr Current();

    // The key's own name and the aliases naming it; empty for an unnamed key.
    std::vector<std::string> NamesOf(KeyCode code);
    // The key named or aliased `name`; 0 when this keyboard has none.
    KeyCode KeyNamed(std::string_view name);

  private:
    explicit XkbKeyboardMap(Display* display, int eventBase);
    bool ChangeAnnounced();

    Display* display_;
    int eventBase_;
    XkbDescPtr description_ = nullptr;
};

}  // namespace velmor::platform
