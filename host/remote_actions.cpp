#include "host/remote_actions.h"

#include <X11/keysym.h>

#include <mutex>

#include "base/logger.h"
#include "host/host_screens.h"
#include "host/remote_input_injection.h"
#include "platform/input_injector.h"
#include "protocol/screen_choice.h"

namespace velmor {
namespace {

// At most this many UTF-16 units of clipboard text are typed per request.
constexpr size_t kMaxTypedUnits = 100'000;

std::mutex g_readerMutex;
ClipboardTextReader g_clipboardReader;

std::optional<std::u16string> ReadClipboardText() {
    ClipboardTextReader reader;
    {
        std::lock_guard lock(g_readerMutex);
        reader = g_clipboardReader;
    }
    return reader ? reader() : std::nullopt;
}

// Whole characters; a surrogate without its partner is skipped.
std::u32string ToCodePoints(std::u16string_view units) {
    std::u32string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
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

void TypeClipboardText() {
    std::optional<std::u16string> text = ReadClipboardText();
    if (!text || text->empty()) {
        common::Logger::GetCoreLogger()->warn(
            "[INPUT] Action: type-text requested but the clipboard holds no text.");
        return;
    }
    if (text->size() > kMaxTypedUnits) {
        text->resize(kMaxTypedUnits);
    }
    platform::SystemInputInjector().TypeText(ToCodePoints(*text));
    common::Logger::GetCoreLogger()->info("[INPUT] Action: typed {} characters from the clipboard.",
                                          text->size());
}

}  // namespace

void SetClipboardTextReader(ClipboardTextReader reader) {
    std::lock_guard lock(g_readerMutex);
    g_clipboardReader = std::move(reader);
}

void RunRemoteAction(uint64_t action) {
    const auto log = common::Logger::GetCoreLogger();
    switch (action) {
        case 1:
            log->info("[INPUT] Action: a task manager has no common shortcut on Linux - ignored.");
            return;
        case 2:
            PressChord(XK_Delete, {XK_Control_L, XK_Alt_L});
            log->info("[INPUT] Action: Ctrl+Alt+Del sent to the desktop.");
            return;
        case 3:
            log->info("[INPUT] Action: Win+X has no Linux equivalent - ignored.");
            return;
        case 4:
            log->info("[INPUT] Action: admin elevation is not applicable on Linux - ignored.");
            return;
        case 5:
            PressChord(XK_v, {XK_Control_L});
            log->info("[INPUT] Action: paste (Ctrl+V).");
            return;
        case 6:
            TypeClipboardText();
            return;
        case 7:
            log->info("[INPUT] Action: diagnostics requested (no Linux collector yet).");
            return;
        default:
            if (const std::optional<int32_t> screen = ScreenOfAction(action)) {
                ShowHostScreen(*screen);
                return;
            }
            log->warn("[INPUT] Unknown action command {} - ignored.", action);
            return;
    }
}

}  // namespace velmor
