#include "host/remote_input_injection.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "host/session_globals.h"
#include "host/virtual_key_map.h"
#include "platform/clock.h"
#include "platform/input_injector.h"

namespace velmor {
namespace {

using platform::PointerButton;
using platform::SystemInputInjector;
using platform::WheelAxis;

constexpr int kWheelNotch = 120;
// Moves this close to the last posted position (squared pixels) are not posted while
// no button is held: they change nothing a user sees.
constexpr double kMoveDeadZoneSquared = 4.0;

// What has been injected and is still in effect.
struct InjectionState {
    bool leftDown = false;
    bool rightDown = false;
    bool middleDown = false;
    double lastPostX = 0;
    double lastPostY = 0;
    bool hasLastPost = false;
    std::set<uint32_t> heldKeysyms;
    // The first half of a character outside the basic plane, typed as two units.
    char16_t pendingHighSurrogate = 0;
};

std::mutex g_inMutex;
InjectionState g_in;

std::atomic<bool> g_isLoopback{false};
std::atomic<bool> g_injectionAllowed{false};
std::once_flag g_permissionOnce;

std::shared_ptr<spdlog::logger> Log() {
    return common::Logger::GetCoreLogger();
}

void EnsureInjectionChecked() {
    const bool allowed = SystemInputInjector().CanInject();
    g_injectionAllowed = allowed;
    if (allowed) {
        Log()->info("[INPUT] Synthetic input accepted (XTest) - remote input will be injected.");
        return;
    }
    Log()->error(
        "[INPUT] The X display does not accept synthetic input: every injected mouse and key "
        "event is DISCARDED. Run the session on an X server with the XTEST extension, then "
        "reconnect.");
    AppendLog(
        L"[!] Remote control is blocked: the X display does not accept synthetic input (XTEST "
        L"extension missing), then reconnect.");
}

// The pointer position b names, spread over the whole desktop.
bool DesktopPoint(uint64_t b, const platform::DesktopGeometry& geometry, double& x, double& y) {
    const platform::PixelRect& desktop = geometry.desktop;
    if (desktop.width <= 0 || desktop.height <= 0) {
        return false;
    }
    x = desktop.x + static_cast<double>(b & 0xFFFF) * desktop.width / 65536.0;
    y = desktop.y + static_cast<double>((b >> 16) & 0xFFFF) * desktop.height / 65536.0;
    x = std::clamp(x, static_cast<double>(desktop.x),
                   static_cast<double>(desktop.x + desktop.width - 1));
    y = std::clamp(y, static_cast<double>(desktop.y),
                   static_cast<double>(desktop.y + desktop.height - 1));
    return true;
}

void PublishRemoteCursor(double x, double y, const platform::PixelRect& mainDisplay) {
    // X11 has no separate point and pixel spaces, so positions are already pixels.
    g_remoteCursorMonX = static_cast<int32_t>(std::lround(x - mainDisplay.x));
    g_remoteCursorMonY = static_cast<int32_t>(std::lround(y - mainDisplay.y));
    g_lastRemoteInjectMs = platform::SteadyNowMs();
}

int WheelLines(int wheelDelta) {
    if (std::abs(wheelDelta) >= kWheelNotch) {
        return wheelDelta / kWheelNotch;
    }
    return wheelDelta > 0 ? 1 : -1;
}

void SetButtonLocked(PointerButton button, bool down, double x, double y) {
    bool& held = button == PointerButton::kLeft    ? g_in.leftDown
                 : button == PointerButton::kRight ? g_in.rightDown
                                                   : g_in.middleDown;
    held = down;
    g_in.lastPostX = x;
    g_in.lastPostY = y;
    g_in.hasLastPost = true;
    SystemInputInjector().SetButton(button, down, static_cast<int>(std::floor(x)),
                                    static_cast<int>(std::floor(y)));
}

void InjectMouse(InputMessage message, uint64_t b, int wheelDelta) {
    platform::InputInjector& injector = SystemInputInjector();
    const platform::DesktopGeometry geometry = injector.Geometry();
    double x = 0, y = 0;
    if (!DesktopPoint(b, geometry, x, y)) {
        return;
    }
    PublishRemoteCursor(x, y, geometry.mainDisplay);

    std::lock_guard lock(g_inMutex);
    switch (message) {
        case InputMessage::MouseMove: {
            const bool anyHeld = g_in.leftDown || g_in.rightDown || g_in.middleDown;
            const double dx = x - g_in.lastPostX, dy = y - g_in.lastPostY;
            if (!anyHeld && g_in.hasLastPost && dx * dx + dy * dy <= kMoveDeadZoneSquared) {
                return;
            }
            g_in.lastPostX = x;
            g_in.lastPostY = y;
            g_in.hasLastPost = true;
            injector.MovePointer(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
            return;
        }
        case InputMessage::LeftDown:
        case InputMessage::LeftUp:
            SetButtonLocked(PointerButton::kLeft, message == InputMessage::LeftDown, x, y);
            return;
        case InputMessage::RightDown:
        case InputMessage::RightUp:
            SetButtonLocked(PointerButton::kRight, message == InputMessage::RightDown, x, y);
            return;
        case InputMessage::MiddleDown:
        case InputMessage::MiddleUp:
            SetButtonLocked(PointerButton::kMiddle, message == InputMessage::MiddleDown, x, y);
            return;
        case InputMessage::VerticalWheel:
        case InputMessage::HorizontalWheel:
            if (wheelDelta != 0) {
                injector.Scroll(message == InputMessage::VerticalWheel ? WheelAxis::kVertical
                                                                       : WheelAxis::kHorizontal,
                                WheelLines(wheelDelta));
            }
            return;
        default:
            return;
    }
}

void InjectKey(uint16_t virtualKey, bool up) {
    std::optional<uint32_t> keysym = VirtualKeyToKeysym(virtualKey);
    if (!keysym && virtualKey >= 97 && virtualKey <= 122) {
        keysym = VirtualKeyToKeysym(static_cast<uint16_t>(virtualKey - 32));
    }
    if (!keysym) {
        Log()->debug("[INPUT] No X keysym for VK 0x{:02X} - dropped.", virtualKey);
        return;
    }
    std::lock_guard lock(g_inMutex);
    if (!SystemInputInjector().SetKey(*keysym, !up)) {
        Log()->debug("[INPUT] No key produces keysym 0x{:X} for VK 0x{:02X} - dropped.", *keysym,
                     virtualKey);
        return;
    }
    if (up) {
        g_in.heldKeysyms.erase(*keysym);
    } else {
        g_in.heldKeysyms.insert(*keysym);
    }
}

// One UTF-16 unit of typed text; a character outside the basic plane arrives as two.
void InjectCharacter(char16_t unit) {
    char32_t character = 0;
    {
        std::lock_guard lock(g_inMutex);
        const char16_t high = std::exchange(g_in.pendingHighSurrogate, 0);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            g_in.pendingHighSurrogate = unit;
            return;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (high == 0) {
                return;
            }
            character = 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00);
        } else {
            character = unit;
        }
    }
    const char32_t text[] = {character};
    SystemInputInjector().TypeText(std::u32string_view(text, 1));
}

}  // namespace

void InjectRemoteInput(const InputPacket& packet) {
    if (g_isLoopback || !g_injectionAllowed) {
        return;
    }
    const auto wheelDelta = static_cast<int16_t>((packet.a >> 16) & 0xFFFF);
    const auto keyCode = static_cast<uint16_t>(packet.a & 0xFFFF);
    const auto message = static_cast<InputMessage>(packet.msg);
    switch (message) {
        case InputMessage::MouseMove:
        case InputMessage::LeftDown:
        case InputMessage::LeftUp:
        case InputMessage::RightDown:
        case InputMessage::RightUp:
        case InputMessage::MiddleDown:
        case InputMessage::MiddleUp:
            InjectMouse(message, packet.b, 0);
            return;
        case InputMessage::VerticalWheel:
        case InputMessage::HorizontalWheel:
            InjectMouse(message, packet.b, wheelDelta);
            return;
        case InputMessage::LeftClick:
            InjectMouse(InputMessage::LeftDown, packet.b, 0);
            InjectMouse(InputMessage::LeftUp, packet.b, 0);
            return;
        case InputMessage::KeyDown:
        case InputMessage::SysKeyDown:
            InjectKey(keyCode, false);
            return;
        case InputMessage::KeyUp:
        case InputMessage::SysKeyUp:
            InjectKey(keyCode, true);
            return;
        case InputMessage::Char:
            InjectCharacter(static_cast<char16_t>(keyCode));
            return;
        default:
            return;
    }
}

void PressChord(uint32_t keysym, std::initializer_list<uint32_t> modifiers) {
    platform::InputInjector& injector = SystemInputInjector();
    std::lock_guard lock(g_inMutex);
    std::vector<uint32_t> pressed;
    for (const uint32_t modifier : modifiers) {
        if (!g_in.heldKeysyms.contains(modifier) && injector.SetKey(modifier, true)) {
            pressed.push_back(modifier);
        }
    }
    if (!g_in.heldKeysyms.contains(keysym) && injector.SetKey(keysym, true)) {
        injector.SetKey(keysym, false);
    }
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
        injector.SetKey(*it, false);
    }
}

void ReleaseHeldRemoteInput() {
    std::lock_guard lock(g_inMutex);
    g_in.leftDown = g_in.rightDown = g_in.middleDown = false;
    g_in.heldKeysyms.clear();
    g_in.pendingHighSurrogate = 0;
    SystemInputInjector().ReleaseAll();
}

void SetHostLoopbackSession(bool loopback) {
    if (!g_isLoopback.exchange(loopback) && loopback) {
        Log()->info(
            "[INPUT] Loopback (mirror) session - remote input injection disabled; the local mouse "
            "and keyboard already control this machine.");
    }
}

void PrimeRemoteInputPermissions() {
    std::call_once(g_permissionOnce, EnsureInjectionChecked);
}

bool RecheckRemoteInputPermission() {
    const bool allowed = SystemInputInjector().CanInject();
    if (g_injectionAllowed.exchange(allowed) || !allowed) {
        return false;
    }
    Log()->info("[INPUT] Synthetic input now accepted - remote input is now live.");
    AppendLog(L"[+] Synthetic input accepted - remote mouse and keyboard are now active.");
    return true;
}

}  // namespace velmor
