#pragma once

#include <cstdint>
#include <string>

namespace velmor::app {

// The desktop clipboard as the dashboard and the session menu use it. Main thread.

// Replaces the clipboard with `utf8`. `localOnly` adds the application's marker so the
// clipboard sync never sends the text to a host.
void WriteDesktopClipboardText(const std::string& utf8, bool localOnly);
// The clipboard's text and its 64-bit FNV-1a hash over UTF-16; false when it holds none.
bool ReadDesktopClipboardText(std::string& utf8, uint64_t& hash);

// The MIME type that marks the application's own clipboard writes.
inline constexpr const char* kLocalOnlyMimeType = "application/x-velmor-local-only";

}  // namespace velmor::app
