#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/remote_input_injection.h"

namespace velmor {

// What the clipboard actions take from the desktop's clipboard; a part left empty finds
// no text.
struct ActionClipboard {
    // The clipboard's text as UTF-16, which type-the-clipboard types; nothing when the
    // clipboard holds no text.
    std::function<std::optional<std::u16string>()> text{};
    // Makes the primary selection hold the clipboard's text, for a terminal whose paste
    // key pastes that selection; false when the clipboard holds no text to put there.
    std::function<bool()> toSelection{};
};

// Carries out an action command a viewer sent (its action number) through `input`;
// false when it did not happen (nothing to do it with here, or no such action). The
// paste and type-the-clipboard actions take the clipboard's text from `clipboard`.
// Actions run in loopback sessions too: they are explicit requests, not mirrored input.
bool RunRemoteAction(uint64_t action, RemoteInputInjection& input,
                     const ActionClipboard& clipboard);

}  // namespace velmor
