#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/captured_display.h"
#include "platform/input_injector.h"
#include "platform/x11/x11_connection.h"

namespace velmor::platform {
namespace {

constexpr unsigned kLeftButton = 1;
constexpr unsigned kMiddleButton = 2;
constexpr unsigned kRightButton = 3;
constexpr unsigned kWheelUp = 4;
constexpr unsigned kWheelDown = 5;
constexpr unsigned kWheelLeft = 6;
constexpr unsigned kWheelRight = 7;

// Characters typed between two round trips, and the pause after each batch, so that a
// long text does not outrun the applications reading it (pacing: they announce nothing).
constexpr size_t kTypingBatch = 16;
constexpr auto kTypingPause = std::chrono::milliseconds(2);

unsigned ButtonNumber(PointerButton button) {
    switch (button) {
        case PointerButton::kLeft:
            return kLeftButton;
        case PointerButton::kRight:
            return kRightButton;
        case PointerButton::kMiddle:
            return kMiddleButton;
    }
    return kLeftButton;
}

// The keysym a typed character stands for; NoSymbol for characters that type nothing.
KeySym KeysymForCharacter(char32_t c) {
    switch (c) {
        case U'\r':
        case U'\n':
            return XK_Return;
        case U'\t':
            return XK_Tab;
        case U'\b':
            return XK_BackSpace;
        case 0x1B:
            return XK_Escape;
        default:
            break;
    }
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || (c >= 0xD800 && c <= 0xDFFF) ||
        c > 0x10FFFF) {
        return NoSymbol;
    }
    // Latin-1 keysyms equal their code points; every other character has a Unicode keysym.
    return c <= 0xFF ? static_cast<KeySym>(c) : static_cast<KeySym>(0x01000000 | c);
}

class X11InputInjector final : public InputInjector {
  public:
    ~X11InputInjector() override {
        std::lock_guard lock(mutex_);
        if (display_ != nullptr) {
            ReleaseAllLocked();
            XCloseDisplay(display_);
        }
    }

    bool CanInject() override {
        std::lock_guard lock(mutex_);
        return ConnectLocked();
    }

    DesktopGeometry Geometry() override {
        std::lock_guard lock(mutex_);
        if (!ConnectLocked()) {
            return {};
        }
        return GeometryLocked();
    }

    void MovePointer(int x, int y) override {
        std::lock_guard lock(mutex_);
        if (ConnectLocked()) {
            XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
            XFlush(display_);
        }
    }

    void SetButton(PointerButton button, bool down, int x, int y) override {
        std::lock_guard lock(mutex_);
        if (!ConnectLocked()) {
            return;
        }
        XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
        const unsigned number = ButtonNumber(button);
        XTestFakeButtonEvent(display_, number, down ? True : False, CurrentTime);
        if (down) {
            heldButtons_.insert(number);
        } else {
            heldButtons_.erase(number);
        }
        XFlush(display_);
    }

    void Scroll(WheelAxis axis, int lines) override {
        std::lock_guard lock(mutex_);
        if (!ConnectLocked() || lines == 0) {
            return;
        }
        const bool vertical = axis == WheelAxis::kVertical;
        const unsigned number =
            vertical ? (lines > 0 ? kWheelUp : kWheelDown) : (lines > 0 ? kWheelRight : kWheelLeft);
        for (int i = 0; i < std::abs(lines); ++i) {
            XTestFakeButtonEvent(display_, number, True, CurrentTime);
            XTestFakeButtonEvent(display_, number, False, CurrentTime);
        }
        XFlush(display_);
    }

    bool SetKey(uint32_t keysym, bool down) override {
        std::lock_guard lock(mutex_);
        if (!ConnectLocked()) {
            return false;
        }
        if (!down) {
            // Release the key that was pressed, even if the layout changed since.
            const auto held = heldKeys_.find(keysym);
            if (held == heldKeys_.end()) {
                return true;
            }
            XTestFakeKeyEvent(display_, held->second, False, CurrentTime);
            heldKeys_.erase(held);
            XFlush(display_);
            return true;
        }
        const KeyCode code = KeyCodeForLocked(keysym);
        if (code == 0) {
            return false;
        }
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        heldKeys_[keysym] = code;
        XFlush(display_);
        return true;
    }

    void TypeText(std::u32string_view text) override {
        size_t typed = 0;
        for (const char32_t c : text) {
            const KeySym keysym = KeysymForCharacter(c);
            if (keysym == NoSymbol) {
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                if (!ConnectLocked()) {
                    return;
                }
                const KeyCode code = KeyCodeForLocked(keysym);
                if (code == 0) {
                    continue;
                }
                XTestFakeKeyEvent(display_, code, True, CurrentTime);
                XTestFakeKeyEvent(display_, code, False, CurrentTime);
                if (++typed % kTypingBatch == 0) {
                    XSync(display_, False);
                } else {
                    XFlush(display_);
                }
            }
            if (typed % kTypingBatch == 0) {
                std::this_thread::sleep_for(kTypingPause);
            }
        }
    }

    void ReleaseAll() override {
        std::lock_guard lock(mutex_);
        if (display_ != nullptr) {
            ReleaseAllLocked();
        }
    }

  private:
    struct LentKey {
        KeyCode code = 0;
        KeySym keysym = NoSymbol;
        uint64_t lastUse = 0;
    };

    bool ConnectLocked() {
        if (display_ == nullptr) {
            display_ = XOpenDisplay(nullptr);
            if (display_ == nullptr) {
                return false;
            }
            int eventBase = 0, errorBase = 0, major = 0, minor = 0;
            hasXTest_ = XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor);
            // Our own fake events must not be held back by another client's grab.
            if (hasXTest_) {
                XTestGrabControl(display_, True);
            }
        }
        return hasXTest_;
    }

    DesktopGeometry GeometryLocked() {
        const DisplayLayout layout = QueryDisplayLayout(display_);
        auto rect = [](const DisplayGeometry& g) {
            return DesktopRect{g.x, g.y, g.width, g.height};
        };
        return {rect(CapturedArea(layout, kAllMonitors)),
                rect(CapturedArea(layout, CapturedMonitorChoice()))};
    }

    // The key whose unshifted symbol is `keysym`, else a spare key lent to it.
    KeyCode KeyCodeForLocked(KeySym keysym) {
        for (LentKey& lent : lent_) {
            if (lent.keysym == keysym) {
                lent.lastUse = ++useCounter_;
                return lent.code;
            }
        }
        int minCode = 0, maxCode = 0, perCode = 0;
        XDisplayKeycodes(display_, &minCode, &maxCode);
        KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(minCode),
                                          maxCode - minCode + 1, &perCode);
        if (map == nullptr) {
            return 0;
        }
        KeyCode found = 0;
        std::vector<KeyCode> spare;
        for (int code = minCode; code <= maxCode; ++code) {
            const KeySym* syms = map + static_cast<size_t>(code - minCode) * perCode;
            if (found == 0 && syms[0] == keysym) {
                found = static_cast<KeyCode>(code);
            }
            if (std::all_of(syms, syms + perCode, [](KeySym s) { return s == NoSymbol; })) {
                spare.push_back(static_cast<KeyCode>(code));
            }
        }
        XFree(map);
        return found != 0 ? found : LendLocked(keysym, spare);
    }

    // Maps `keysym` on a key no layout uses. Reuses the least recently used lent key
    // once every spare key is taken, but never one that is held down.
    KeyCode LendLocked(KeySym keysym, const std::vector<KeyCode>& spare) {
        KeyCode code = spare.empty() ? 0 : spare.front();
        LentKey* reuse = nullptr;
        if (code == 0) {
            for (LentKey& lent : lent_) {
                if (!IsHeldLocked(lent.code) &&
                    (reuse == nullptr || lent.lastUse < reuse->lastUse)) {
                    reuse = &lent;
                }
            }
            if (reuse == nullptr) {
                return 0;
            }
            code = reuse->code;
        }
        // The same symbol on both levels, so a held Shift does not change it.
        KeySym syms[2] = {keysym, keysym};
        XChangeKeyboardMapping(display_, code, 2, syms, 1);
        XSync(display_, False);
        if (reuse != nullptr) {
            reuse->keysym = keysym;
            reuse->lastUse = ++useCounter_;
        } else {
            lent_.push_back({code, keysym, ++useCounter_});
        }
        return code;
    }

    bool IsHeldLocked(KeyCode code) const {
        return std::any_of(heldKeys_.begin(), heldKeys_.end(),
                           [code](const auto& held) { return held.second == code; });
    }

    void ReleaseAllLocked() {
        for (const auto& [keysym, code] : heldKeys_) {
            XTestFakeKeyEvent(display_, code, False, CurrentTime);
        }
        heldKeys_.clear();
        for (const unsigned button : heldButtons_) {
            XTestFakeButtonEvent(display_, button, False, CurrentTime);
        }
        heldButtons_.clear();
        for (const LentKey& lent : lent_) {
            KeySym none = NoSymbol;
            XChangeKeyboardMapping(display_, lent.code, 1, &none, 1);
        }
        lent_.clear();
        XSync(display_, False);
    }

    std::mutex mutex_;
    Display* display_ = nullptr;
    bool hasXTest_ = false;
    std::map<uint32_t, KeyCode> heldKeys_;
    std::set<unsigned> heldButtons_;
    std::vector<LentKey> lent_;
    uint64_t useCounter_ = 0;
};

}  // namespace

std::unique_ptr<InputInjector> CreateX11InputInjector() {
    return std::make_unique<X11InputInjector>();
}

}  // namespace velmor::platform
