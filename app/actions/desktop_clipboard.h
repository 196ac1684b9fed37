#pragma once

#include <cstdint>
#include <string>

#include "platform/clipboard.h"

namespace velmor::app {

// The desktop clipboard as the dashboard and the session menu use it. Main thread.

// Replaces `clipboard`'s content with `utf8`. `localOnly` marks it as the application's
// own, so the clipboard sync never sends the text to a host.
void WriteDesktopClipboardText(platform::Clipboard& clipboard, const std::string& utf8,
                               bool localOnly);
// The clipboard's text and its 64-bit FNV-1a hash over UTF-16; false when it holds none
// or only the application's own local text.
bool ReadDesktopClipboardText(platform::Clipboard& clipboard, std::string& utf8, uint64_t& hash);

}  // namespace velmor::app
