/*
 * Carries out a viewer's numbered action commands on this desktop: opening a system monitor,
 * sending key chords, pasting or typing the clipboard's text, and switching the shown screen.
 * RunRemoteAction is the only entry point. The helpers read the clipboard through the
 * ActionClipboard callbacks and choose the paste keys from the class of the focused window. Each
 * helper logs its outcome and returns false when nothing was done.
 */
#include "host/remote_actions.h"

#include <X11/keysym.h>

#include <cstdlib>

#include "base/logger.h"
#include "host/host_screens.h"
#include "host/terminal_windows.h"
#include "platform/desktop_entries.h"
#include "platform/focused_window.h"
#include "protocol/screen_choice.h"

namespace velmor {
namespace {

// At most this many UTF-16 units of clipboard text are typed per request.
constexpr size_t kMaxTypedUnits = 100'000;

// Whole characters; a surrogate without its partner is skipped.
std::u32string ToCodePoints(std::u16string_view units) {
    std::u32string out;
    // Reserving the unit count is enough, since a pair of units never yields more than one code
    // point.
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        // A high unit followed by a low one combines, and the low unit is consumed: 0xD83D then
        // 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Any unpaired surrogate matches
        // neither branch and is dropped.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                          (units[i + 1] - 0xDC00));
            ++i;
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            out.push_back(unit);
        }
    }
    return out;
}

bool TypeClipboardText(RemoteInputInjection& input, const ActionClipboard& clipboard) {
    // A callback that is not set counts the same as a clipboard with no text.
    std::optional<std::u16string> text = clipboard.text ? clipboard.text() : std::nullopt;
    if (!text || text->empty()) {
        common::Logger::GetCoreLogger()->warn(
            "[INPUT] Action: type-text requested but the clipboard holds no text.");
        return false;
    }
    if (text->size() > kMaxTypedUnits) {
        // Cutting at the unit limit can leave a lone high surrogate at the end, which ToCodePoints
        // then drops.
        text->resize(kMaxTypedUnits);
    }
    input.TypeText(ToCodePoints(*text));
    common::Logger::GetCoreLogger()->info("[INPUT] Action: typed {} characters from the clipboard.",
                                          text->size());
    return true;
}

// The paste keys of the window that has the keyboard focus: a terminal takes Ctrl+V as a
// literal ^V for the program inside it, and xterm's family pastes only the primary
// selection, which is given the clipboard's text first.
bool Paste(RemoteInputInjection& input, const ActionClipboard& clipboard) {
    const std::string window = platform::FocusedWindowClass();
    const auto log = common::Logger::GetCoreLogger();
    // This test comes before the terminal test, so a window that matches both gets the selection
    // paste rather than Ctrl+Shift+V.
    if (PastesOnlyTheSelection(window)) {
        // When the selection cannot be given the clipboard's text, no chord is sent and the action
        // reports false.
        if (!clipboard.toSelection || !clipboard.toSelection()) {
            log->warn(
                "[INPUT] Action: paste into {} not done - it pastes the selection, and the "
                "clipboard holds no text to put there.",
                window);
            return false;
        }
        input.PressChord(XK_Insert, {"LFSH"});
        log->info(
            "[INPUT] Action: paste (Shift+Insert: the focused window, {}, pastes the selection, "
            "which now holds the clipboard's text).",
            window);
    } else if (IsTerminalWindowClass(window)) {
        input.PressChord(XK_v, {"LCTL", "LFSH"});
        log->info("[INPUT] Action: paste (Ctrl+Shift+V: the focused window, {}, is a terminal).",
                  window);
    } else {
        input.PressChord(XK_v, {"LCTL"});
        log->info("[INPUT] Action: paste (Ctrl+V into {}).",
                  window.empty() ? std::string("the focused window") : window);
    }
    return true;
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable reads as "" and is passed on that way to the system monitor search.
    return value != nullptr ? value : "";
}

// Only what the desktop's own entries name is started: the viewer picks the action,
// never the program or its arguments.
bool OpenSystemMonitor() {
    const auto log = common::Logger::GetCoreLogger();
    // The search takes the data directories, the current desktop's name and PATH. Its result
    // carries the entry, a display name and the command line to run.
    const auto monitor = platform::FindSystemMonitor(
        platform::DesktopDataDirs(), Environment("XDG_CURRENT_DESKTOP"), Environment("PATH"));
    if (!monitor) {
        log->warn(
            "[INPUT] Action: no system monitor to open - no desktop entry in the System and "
            "Monitor categories names an installed program (a console one, such as htop, also "
            "needs x-terminal-emulator or xterm).");
        return false;
    }
    // The command comes only from the found entry, and its first word is the program named in the
    // failure log.
    if (!platform::StartDetachedProgram(monitor->command)) {
        log->warn("[INPUT] Action: could not start the system monitor {} ({}).", monitor->name,
                  monitor->command.front());
        return false;
    }
    log->info("[INPUT] Action: opened the system monitor {} ({}).", monitor->name,
              monitor->entry.string());
    return true;
}

}  // namespace

bool RunRemoteAction(uint64_t action, RemoteInputInjection& input,
                     const ActionClipboard& clipboard) {
    const auto log = common::Logger::GetCoreLogger();
    // Numbers 1 to 7 are fixed actions. Actions 3, 4 and 7 have nothing to do here and report
    // false, so the caller learns that they did not happen.
    switch (action) {
        case 1:
            return OpenSystemMonitor();
        case 2:
            input.PressChord(XK_Delete, {"LCTL", "LALT"});
            log->info("[INPUT] Action: Ctrl+Alt+Del sent to the desktop.");
            return true;
        case 3:
            log->info("[INPUT] Action: Win+X has no Linux equivalent - ignored.");
            return false;
        case 4:
            log->info("[INPUT] Action: admin elevation is not applicable on Linux - ignored.");
            return false;
        case 5:
            return Paste(input, clipboard);
        case 6:
            return TypeClipboardText(input, clipboard);
        case 7:
            log->info("[INPUT] Action: diagnostics requested (no Linux collector yet).");
            return false;
        default:
            // Any other number is tried as a screen choice, and only a number that ScreenOfAction
            // recognises switches the shown screen.
            if (const std::optional<int32_t> screen = ScreenOfAction(action)) {
                ShowHostScreen(*screen);
                return true;
            }
            log->warn("[INPUT] Unknown action command {} - ignored.", action);
            return false;
    }
}

}  // namespace velmor
