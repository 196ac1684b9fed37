#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmor {

// Reads the clipboard's text as UTF-16; nothing when the clipboard holds no text.
using ClipboardTextReader = std::function<std::optional<std::u16string>()>;

// Installs the reader the type-the-clipboard action uses (the shell's clipboard). Until
// one is installed that action finds no text.
void SetClipboardTextReader(ClipboardTextReader reader);

// Carries out an action command a viewer sent (its action number); false when it did
// not happen (nothing to do it with here, or no such action). Actions run in loopback
// sessions too: they are explicit requests, not mirrored input.
bool RunRemoteAction(uint64_t action);

}  // namespace velmor
