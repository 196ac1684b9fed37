#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/captured_display.h"
#include "platform/input_injector.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/xkb_key_locks.h"
#include "platform/x11/xkb_key_strokes.h"
#include "platform/x11/xkb_keyboard_map.h"
#include "platform/x11/xkb_lent_key.h"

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
    // The keysym layouts name the character by: an older one where it has one (EuroSign),
    // else its Unicode keysym.
    return xkb_utf32_to_keysym(static_cast<uint32_t>(c));
}

class X11InputInjector final : public InputInjector {
  public:
    ~X11InputInjector() override {
        std::lock_guard lock(mutex_);
        ReleaseAllLocked();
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
        if (!ConnectLocked() || !keyboard_) {
            return false;
        }
        if (!down) {
            // Release the key that was pressed, even if the layout changed since.
            ReleaseHeldLocked(heldKeys_, keysym);
            return true;
        }
        const KeyCode code = KeyCodeForLocked(keysym);
        if (code == 0 || LostLocked()) {
            return false;
        }
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        heldKeys_[keysym] = code;
        XFlush(display_);
        return true;
    }

    bool SetKeyAt(std::string_view keyName, bool down) override {
        return SetPlace(keyName, std::nullopt, down);
    }

    bool SetKeypadKeyAt(std::string_view keyName, bool numLock, bool down) override {
        return SetPlace(keyName, numLock, down);
    }

    std::optional<KeyLocks> Locks() override {
        std::lock_guard lock(mutex_);
        if (!ConnectLocked() || !keyboard_) {
            return std::nullopt;
        }
        return ReadKeyLocks(display_, *keyboard_);
    }

    void SetLocks(KeyLocks locks) override {
        std::lock_guard lock(mutex_);
        if (ConnectLocked() && keyboard_) {
            WriteKeyLocks(display_, *keyboard_, locks);
        }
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
                if (!ConnectLocked() || !keyboard_) {
                    return;
                }
                const std::optional<KeyStroke> stroke = StrokeForLocked(keysym);
                if (LostLocked()) {
                    return;
                }
                if (!stroke) {
                    continue;
                }
                for (const KeyCode modifier : stroke->modifiers) {
                    XTestFakeKeyEvent(display_, modifier, True, CurrentTime);
                }
                XTestFakeKeyEvent(display_, stroke->key, True, CurrentTime);
                XTestFakeKeyEvent(display_, stroke->key, False, CurrentTime);
                for (auto it = stroke->modifiers.rbegin(); it != stroke->modifiers.rend(); ++it) {
                    XTestFakeKeyEvent(display_, *it, False, CurrentTime);
                }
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
        ReleaseAllLocked();
    }

  private:
    struct LentKey {
        KeyCode code = 0;
        KeySym keysym = NoSymbol;
        uint64_t lastUse = 0;
    };

    // False once the connection is lost: the display is asked nothing more.
    bool ConnectLocked() {
        if (connection_ == nullptr) {
            auto connection = X11Connection::Open();
            if (!connection) {
                return false;
            }
            connection_ = std::move(*connection);
            display_ = connection_->Get();
            int eventBase = 0, errorBase = 0, major = 0, minor = 0;
            hasXTest_ = XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor);
            keyboard_ = XkbKeyboardMap::Open(display_);
            // Our own fake events must not be held back by another client's grab.
            if (hasXTest_) {
                XTestGrabControl(display_, True);
            }
        }
        return hasXTest_ && !LostLocked();
    }

    // Asked again after a round trip, which may be the call that found the server gone,
    // before the requests that follow it.
    bool LostLocked() const { return connection_ != nullptr && connection_->Lost(); }

    DesktopGeometry GeometryLocked() {
        const DisplayLayout layout = QueryDisplayLayout(display_);
        auto rect = [](const DisplayGeometry& g) {
            return DesktopRect{g.x, g.y, g.width, g.height};
        };
        return {rect(CapturedArea(layout, kAllMonitors)),
                rect(CapturedArea(layout, CapturedMonitorChoice()))};
    }

    // Presses or releases the key at `keyName`: a keypad key as it types with Num Lock
    // `numLock` when that is given. A repeated press presses the key pressed before.
    bool SetPlace(std::string_view keyName, std::optional<bool> numLock, bool down) {
        std::lock_guard lock(mutex_);
        if (!ConnectLocked() || !keyboard_) {
            return false;
        }
        const std::string place(keyName);
        if (!down) {
            ReleaseHeldLocked(heldPlaces_, place);
            return true;
        }
        const auto held = heldPlaces_.find(place);
        KeyCode code = held != heldPlaces_.end() ? held->second : keyboard_->KeyNamed(place);
        if (code != 0 && numLock && held == heldPlaces_.end()) {
            code = KeypadCodeLocked(code, *numLock);
        }
        if (code == 0 || LostLocked()) {
            return false;
        }
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        heldPlaces_[place] = code;
        XFlush(display_);
        return true;
    }

    // What types the symbol of keypad key `key` under Num Lock `numLock`: the key itself
    // while the desktop's Num Lock gives it that symbol, else a spare key lent to it.
    KeyCode KeypadCodeLocked(KeyCode key, bool numLock) {
        XkbStateRec state{};
        if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) {
            return 0;
        }
        const XkbDescPtr xkb = keyboard_->Current();
        const unsigned numLockMods = NumLockModifiers(*keyboard_);
        const unsigned wantedMods = (state.mods & ~numLockMods) | (numLock ? numLockMods : 0u);
        const KeySym wanted = KeySymWith(xkb, key, state, wantedMods);
        if (wanted == NoSymbol) {
            return 0;
        }
        if (KeySymWith(xkb, key, state, state.mods) == wanted) {
            return key;
        }
        const std::optional<KeyCode> lent = LentKeyLocked(wanted);
        return lent ? *lent : LendLocked(wanted, SpareKeys(xkb));
    }

    // The key whose unshifted symbol is `keysym`, else a spare key lent to it.
    KeyCode KeyCodeForLocked(KeySym keysym) {
        if (const std::optional<KeyCode> lent = LentKeyLocked(keysym)) {
            return *lent;
        }
        const XkbDescPtr xkb = keyboard_->Current();
        if (xkb == nullptr) {
            return 0;
        }
        for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
            const auto key = static_cast<KeyCode>(code);
            if (XkbKeyNumGroups(xkb, key) > 0 && XkbKeySymEntry(xkb, key, 0, 0) == keysym) {
                return key;
            }
        }
        return LendLocked(keysym, SpareKeys(xkb));
    }

    // What types `keysym` now: a key of the layout with the Shift or level-shift keys
    // its level needs, else a spare key lent to it. Characters travel as characters, so
    // any layout types them.
    std::optional<KeyStroke> StrokeForLocked(KeySym keysym) {
        if (const std::optional<KeyCode> lent = LentKeyLocked(keysym)) {
            return KeyStroke{*lent, {}};
        }
        const XkbDescPtr xkb = keyboard_->Current();
        if (xkb == nullptr) {
            return std::nullopt;
        }
        XkbStateRec state{};
        if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success) {
            if (std::optional<KeyStroke> stroke = FindKeyStroke(xkb, keysym, state)) {
                return stroke;
            }
        }
        const KeyCode code = LendLocked(keysym, SpareKeys(xkb));
        if (code == 0) {
            return std::nullopt;
        }
        return KeyStroke{code, {}};
    }

    // A layout loaded since takes the lent keys back: those are forgotten.
    std::optional<KeyCode> LentKeyLocked(KeySym keysym) {
        const XkbDescPtr xkb = keyboard_->Current();
        std::erase_if(lent_, [xkb](const LentKey& lent) {
            return xkb != nullptr && (XkbKeyNumGroups(xkb, lent.code) == 0 ||
                                      XkbKeySymEntry(xkb, lent.code, 0, 0) != lent.keysym);
        });
        for (LentKey& lent : lent_) {
            if (lent.keysym == keysym) {
                lent.lastUse = ++useCounter_;
                return lent.code;
            }
        }
        return std::nullopt;
    }

    // Keys the layout gives no symbol.
    static std::vector<KeyCode> SpareKeys(XkbDescPtr xkb) {
        std::vector<KeyCode> spare;
        for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
            if (XkbKeyNumSyms(xkb, code) == 0) {
                spare.push_back(static_cast<KeyCode>(code));
            }
        }
        return spare;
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
        if (LostLocked() || !MapLentKey(display_, code, keysym)) {
            return 0;
        }
        if (reuse != nullptr) {
            reuse->keysym = keysym;
            reuse->lastUse = ++useCounter_;
        } else {
            lent_.push_back({code, keysym, ++useCounter_});
        }
        return code;
    }

    bool IsHeldLocked(KeyCode code) const {
        const auto holds = [code](const auto& held) { return held.second == code; };
        return std::any_of(heldKeys_.begin(), heldKeys_.end(), holds) ||
               std::any_of(heldPlaces_.begin(), heldPlaces_.end(), holds);
    }

    template <typename Held, typename Key>
    void ReleaseHeldLocked(Held& held, const Key& key) {
        const auto found = held.find(key);
        if (found == held.end()) {
            return;
        }
        XTestFakeKeyEvent(display_, found->second, False, CurrentTime);
        held.erase(found);
        XFlush(display_);
    }

    // Forgets what was held and lent; tells the display while it is there.
    void ReleaseAllLocked() {
        if (connection_ == nullptr || LostLocked()) {
            heldKeys_.clear();
            heldPlaces_.clear();
            heldButtons_.clear();
            lent_.clear();
            return;
        }
        for (const auto& [keysym, code] : heldKeys_) {
            XTestFakeKeyEvent(display_, code, False, CurrentTime);
        }
        heldKeys_.clear();
        for (const auto& [place, code] : heldPlaces_) {
            XTestFakeKeyEvent(display_, code, False, CurrentTime);
        }
        heldPlaces_.clear();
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
    std::unique_ptr<X11Connection> connection_;
    // The connection's, while it is there.
    Display* display_ = nullptr;
    bool hasXTest_ = false;
    // Every key's place and symbols; the keys cannot be injected without it. It goes
    // before the connection it reads.
    std::unique_ptr<XkbKeyboardMap> keyboard_;
    // Keys pressed by symbol and by place, with the key code each pressed.
    std::map<uint32_t, KeyCode> heldKeys_;
    std::map<std::string, KeyCode> heldPlaces_;
    std::set<unsigned> heldButtons_;
    std::vector<LentKey> lent_;
    uint64_t useCounter_ = 0;
};

}  // namespace

std::unique_ptr<InputInjector> CreateX11InputInjector() {
    return std::make_unique<X11InputInjector>();
}

}  // namespace velmor::platform
