#include "platform/clipboard.h"

#include <mutex>
#include <utility>

namespace velmor::platform {
namespace {

// Process-wide because the desktop's clipboard is: the interface installs it once and
// every session's clipboard worker reads it.
std::mutex g_clipboardMutex;
std::shared_ptr<Clipboard> g_clipboard;

}  // namespace

void InstallClipboard(std::shared_ptr<Clipboard> clipboard) {
    std::lock_guard lock(g_clipboardMutex);
    g_clipboard = std::move(clipboard);
}

std::shared_ptr<Clipboard> CurrentClipboard() {
    std::lock_guard lock(g_clipboardMutex);
    return g_clipboard;
}

}  // namespace velmor::platform
