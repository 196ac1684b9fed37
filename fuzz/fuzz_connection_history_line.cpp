#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/connection_history_file.h"

// Any line of connection_history.txt must parse without a crash, and an entry that was
// read must come back unchanged after being written and read again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto entry = velmor::ParseConnectionHistoryLine(line);
    if (!entry || line.find('\n') != std::string_view::npos) {
        return 0;
    }
    const auto again =
        velmor::ParseConnectionHistoryLine(velmor::FormatConnectionHistoryLine(*entry));
    if (!again || again->when != entry->when || again->target != entry->target ||
        again->outcome != entry->outcome || again->seconds != entry->seconds) {
        std::abort();
    }
    return 0;
}
