#include "host/remote_input_injection.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "base/logger.h"
#include "host/virtual_key_map.h"
#include "platform/clock.h"
#include "platform/display_geometry.h"
#include "platform/guarded_screen_areas.h"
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

// What one viewer pressed that is still down.
struct HeldInput {
    std::set<PointerButton> buttons;
    std::set<uint32_t> keysyms;
    // The first half of a character outside the basic plane, typed as two units.
    char16_t pendingHighSurrogate = 0;
};

// What has been injected and is still in effect. The desktop has one state for every
// button and key, so a release from any viewer lets go of it for all of them.
struct InjectionState {
    double lastPostX = 0;
    double lastPostY = 0;
    bool hasLastPost = false;
    std::map<uint64_t, HeldInput> heldBy;
};

// Process-wide because the X display has one pointer and one keyboard for every viewer,
// and so does whether it takes synthetic input at all.
std::mutex g_inMutex;
InjectionState g_in;

std::atomic<bool> g_injectionAllowed{false};
std::once_flag g_permissionOnce;

std::shared_ptr<spdlog::logger> Log() {
    return common::Logger::GetCoreLogger();
}

bool ButtonHeldLocked(PointerButton button) {
    return std::any_of(g_in.heldBy.begin(), g_in.heldBy.end(),
                       [&](const auto& entry) { return entry.second.buttons.contains(button); });
}

bool AnyButtonHeldLocked() {
    return std::any_of(g_in.heldBy.begin(), g_in.heldBy.end(),
                       [](const auto& entry) { return !entry.second.buttons.empty(); });
}

bool KeyHeldLocked(uint32_t keysym) {
    return std::any_of(g_in.heldBy.begin(), g_in.heldBy.end(),
                       [&](const auto& entry) { return entry.second.keysyms.contains(keysym); });
}

void EnsureInjectionChecked(ActivityJournal& activity) {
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
    activity.Append(
        "[!] Remote control is blocked: the X display does not accept synthetic input (XTEST "
        "extension missing), then reconnect.");
}

// The desktop point that the picture point b names: the viewer sees the captured
// rectangle, so its positions are spread over that rectangle alone.
bool DesktopPoint(uint64_t b, const platform::DesktopGeometry& geometry, double& x, double& y) {
    const platform::DesktopRect& area = geometry.captured;
    if (area.width <= 0 || area.height <= 0) {
        return false;
    }
    x = area.x + static_cast<double>(b & 0xFFFF) * area.width / 65536.0;
    y = area.y + static_cast<double>((b >> 16) & 0xFFFF) * area.height / 65536.0;
    x = std::clamp(x, static_cast<double>(area.x), static_cast<double>(area.x + area.width - 1));
    y = std::clamp(y, static_cast<double>(area.y), static_cast<double>(area.y + area.height - 1));
    return true;
}

void PublishRemoteCursor(double x, double y, const platform::DesktopRect& captured,
                         RemotePointer& pointer) {
    // Published in the capture's pixels, which a very large rectangle has fewer of.
    const platform::CaptureScale scale = platform::CaptureScaleOf(captured.width, captured.height);
    pointer.x = static_cast<int32_t>(std::lround((x - captured.x) * scale.x));
    pointer.y = static_cast<int32_t>(std::lround((y - captured.y) * scale.y));
    pointer.lastInjectMs = platform::SteadyNowMs();
}

int WheelLines(int wheelDelta) {
    if (std::abs(wheelDelta) >= kWheelNotch) {
        return wheelDelta / kWheelNotch;
    }
    return wheelDelta > 0 ? 1 : -1;
}

void SetButtonLocked(uint64_t viewer, PointerButton button, bool down, double x, double y) {
    if (down) {
        g_in.heldBy[viewer].buttons.insert(button);
    } else {
        for (auto& [key, held] : g_in.heldBy) {
            held.buttons.erase(button);
        }
    }
    g_in.lastPostX = x;
    g_in.lastPostY = y;
    g_in.hasLastPost = true;
    SystemInputInjector().SetButton(button, down, static_cast<int>(std::floor(x)),
                                    static_cast<int>(std::floor(y)));
}

bool IsPress(InputMessage message) {
    return message == InputMessage::LeftDown || message == InputMessage::RightDown ||
           message == InputMessage::MiddleDown;
}

void InjectMouse(uint64_t viewer, InputMessage message, uint64_t b, int wheelDelta,
                 RemotePointer& pointer) {
    platform::InputInjector& injector = SystemInputInjector();
    const platform::DesktopGeometry geometry = injector.Geometry();
    double x = 0, y = 0;
    if (!DesktopPoint(b, geometry, x, y)) {
        return;
    }
    if (IsPress(message) && prompts::IsScreenPointGuarded(static_cast<int>(std::floor(x)),
                                                          static_cast<int>(std::floor(y)))) {
        // Only the person at this computer answers a question put to them.
        Log()->info("[INPUT] A remote press on a question to the local user was dropped.");
        return;
    }
    PublishRemoteCursor(x, y, geometry.captured, pointer);

    std::lock_guard lock(g_inMutex);
    switch (message) {
        case InputMessage::MouseMove: {
            const bool anyHeld = AnyButtonHeldLocked();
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
            SetButtonLocked(viewer, PointerButton::kLeft, message == InputMessage::LeftDown, x, y);
            return;
        case InputMessage::RightDown:
        case InputMessage::RightUp:
            SetButtonLocked(viewer, PointerButton::kRight, message == InputMessage::RightDown, x,
                            y);
            return;
        case InputMessage::MiddleDown:
        case InputMessage::MiddleUp:
            SetButtonLocked(viewer, PointerButton::kMiddle, message == InputMessage::MiddleDown, x,
                            y);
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

void InjectKey(uint64_t viewer, uint16_t virtualKey, bool up) {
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
    if (!up) {
        g_in.heldBy[viewer].keysyms.insert(*keysym);
        return;
    }
    for (auto& [key, held] : g_in.heldBy) {
        held.keysyms.erase(*keysym);
    }
}

// One UTF-16 unit of typed text; a character outside the basic plane arrives as two.
void InjectCharacter(uint64_t viewer, char16_t unit) {
    char32_t character = 0;
    {
        std::lock_guard lock(g_inMutex);
        char16_t& pending = g_in.heldBy[viewer].pendingHighSurrogate;
        const char16_t high = std::exchange(pending, 0);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            pending = unit;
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

void InjectRemoteInput(const InputPacket& packet, uint64_t viewer, RemotePointer& pointer) {
    if (!g_injectionAllowed) {
        return;
    }
    const auto wheelDelta = static_cast<int16_t>((packet.value >> 16) & 0xFFFF);
    const auto keyCode = static_cast<uint16_t>(packet.value & 0xFFFF);
    const auto message = static_cast<InputMessage>(packet.msg);
    switch (message) {
        case InputMessage::MouseMove:
        case InputMessage::LeftDown:
        case InputMessage::LeftUp:
        case InputMessage::RightDown:
        case InputMessage::RightUp:
        case InputMessage::MiddleDown:
        case InputMessage::MiddleUp:
            InjectMouse(viewer, message, packet.pointerOrValue, 0, pointer);
            return;
        case InputMessage::VerticalWheel:
        case InputMessage::HorizontalWheel:
            InjectMouse(viewer, message, packet.pointerOrValue, wheelDelta, pointer);
            return;
        case InputMessage::LeftClick:
            InjectMouse(viewer, InputMessage::LeftDown, packet.pointerOrValue, 0, pointer);
            InjectMouse(viewer, InputMessage::LeftUp, packet.pointerOrValue, 0, pointer);
            return;
        case InputMessage::KeyDown:
        case InputMessage::SysKeyDown:
            InjectKey(viewer, keyCode, false);
            return;
        case InputMessage::KeyUp:
        case InputMessage::SysKeyUp:
            InjectKey(viewer, keyCode, true);
            return;
        case InputMessage::Char:
            InjectCharacter(viewer, static_cast<char16_t>(keyCode));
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
        if (!KeyHeldLocked(modifier) && injector.SetKey(modifier, true)) {
            pressed.push_back(modifier);
        }
    }
    if (!KeyHeldLocked(keysym) && injector.SetKey(keysym, true)) {
        injector.SetKey(keysym, false);
    }
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) {
        injector.SetKey(*it, false);
    }
}

void ReleaseHeldRemoteInput(uint64_t viewer) {
    std::lock_guard lock(g_inMutex);
    const auto found = g_in.heldBy.find(viewer);
    if (found == g_in.heldBy.end()) {
        return;
    }
    const HeldInput released = std::move(found->second);
    g_in.heldBy.erase(found);
    platform::InputInjector& injector = SystemInputInjector();
    if (g_in.heldBy.empty()) {
        // Nobody holds anything any more: the injector also gives back its lent keys.
        injector.ReleaseAll();
        return;
    }
    // What another viewer also holds stays down for that viewer.
    for (const PointerButton button : released.buttons) {
        if (!ButtonHeldLocked(button)) {
            injector.SetButton(button, false, static_cast<int>(std::floor(g_in.lastPostX)),
                               static_cast<int>(std::floor(g_in.lastPostY)));
        }
    }
    for (const uint32_t keysym : released.keysyms) {
        if (!KeyHeldLocked(keysym)) {
            injector.SetKey(keysym, false);
        }
    }
}

void ReleaseAllHeldRemoteInput() {
    std::lock_guard lock(g_inMutex);
    g_in.heldBy.clear();
    SystemInputInjector().ReleaseAll();
}

void PrimeRemoteInputPermissions(ActivityJournal& activity) {
    std::call_once(g_permissionOnce, [&activity] { EnsureInjectionChecked(activity); });
}

bool RecheckRemoteInputPermission(ActivityJournal& activity) {
    const bool allowed = SystemInputInjector().CanInject();
    if (g_injectionAllowed.exchange(allowed) || !allowed) {
        return false;
    }
    Log()->info("[INPUT] Synthetic input now accepted - remote input is now live.");
    activity.Append("[+] Synthetic input accepted - remote mouse and keyboard are now active.");
    return true;
}

}  // namespace velmor
