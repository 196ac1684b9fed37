#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/remote_input_injection.h"

namespace velmor {

// Reads the clipboard's text as UTF-16; nothing when the clipboard holds no text.
using ClipboardTextReader = std::function<std::optional<std::u16string>()>;

// Carries out an action command a viewer sent (its action number) through `input`;
// false when it did not happen (nothing to do it with here, or no such action). The
// type-the-clipboard action types what `clipboardText` reads, and finds no text without
// it. Actions run in loopback sessions too: they are explicit requests, not mirrored
// input.
bool RunRemoteAction(uint64_t action, RemoteInputInjection& input,
                     const ClipboardTextReader& clipboardText);

}  // namespace velmor
