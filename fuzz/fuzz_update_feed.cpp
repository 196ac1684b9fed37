#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/update_check.h"

// Any body the server sends as the version feed must be read or refused without a
// crash, and nothing unsigned may ever be offered.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::array<std::string, 2> keys = {
        "661923e894c4a1939ac42b5d4fb3778090053e3c02e0a85e22d38630b7afa465"
        "061744cbf88f28203c8cf93ffa82fd92449f48fea7bfc45151388bf636d17733",
        std::string(128, '0')};
    const velmor::UpdateInfo info =
        velmor::InfoFromFeed(std::string_view(reinterpret_cast<const char*>(data), size), keys);
    if (info.updateAvailable) {
        std::abort();  // no one holds these keys' private halves
    }
    return 0;
}
