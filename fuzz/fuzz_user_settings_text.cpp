#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/user_settings_text.h"

// Any bytes in defaults.conf must parse without a crash; a value written under a key
// read from them must read back unchanged, and the other keys must keep their values.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using velmor::platform::UserSettingsText;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const size_t split = bytes.find('\0');
    const std::string_view file = bytes.substr(0, split);
    const std::string_view value =
        split == std::string_view::npos ? std::string_view() : bytes.substr(split + 1);

    UserSettingsText text = UserSettingsText::Parse(file);
    const std::optional<std::string> before = text.Get("UiTheme");
    text.Set("Fuzzed", value);
    const UserSettingsText reread = UserSettingsText::Parse(text.Serialize());
    if (reread.Get("Fuzzed") != value || reread.Get("UiTheme") != before) {
        std::abort();
    }
    return 0;
}
