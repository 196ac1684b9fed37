#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/settings_file.h"

// Any bytes in settings.dat must parse without a crash, and what was read must survive
// being written and read again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmor::settings;
    const Store first =
        ParseSettingsFile(std::string_view(reinterpret_cast<const char*>(data), size));
    const Store again = ParseSettingsFile(SerializeSettingsFile(first));
    if (again.callFeaturesEnabled != first.callFeaturesEnabled ||
        again.displayName != first.displayName || again.organization != first.organization) {
        std::abort();
    }
    return 0;
}
