/*
 * Holds the process-wide pasteboard behind a mutex. CurrentPasteboard returns a shared_ptr copy,
 * so a caller keeps using the pasteboard it got even after InstallPasteboard replaces it.
 */
#include "platform/pasteboard.h"

#include <mutex>
#include <utility>

namespace velmor::platform {
namespace {

std::mutex g_pasteboardMutex;
std::shared_ptr<Pasteboard> g_pasteboard;

}  // namespace

void InstallPasteboard(std::shared_ptr<Pasteboard> pasteboard) {
    std::lock_guard lock(g_pasteboardMutex);
    g_pasteboard = std::move(pasteboard);
}

std::shared_ptr<Pasteboard> CurrentPasteboard() {
    std::lock_guard lock(g_pasteboardMutex);
    return g_pasteboard;
}

}  // namespace velmor::platform
