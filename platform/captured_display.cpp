#include "platform/captured_display.h"

#include <atomic>

namespace velmor::platform {
namespace {

struct CapturedDisplay {
    std::atomic<int32_t> choice{0};
    std::atomic<uint64_t> layoutSerial{0};
};

// Process-wide because the screen is: one captured monitor, which every viewer, the
// injected pointer and the published cursor share, and the serial of its layout.
CapturedDisplay g_captured;

}  // namespace

void ChooseCapturedMonitor(int32_t choice) {
    g_captured.choice.store(choice < 0 ? kAllMonitors : choice);
    NoteDisplayLayoutChanged();
}

int32_t CapturedMonitorChoice() {
    return g_captured.choice.load();
}

uint64_t DisplayLayoutSerial() {
    return g_captured.layoutSerial.load();
}

void NoteDisplayLayoutChanged() {
    g_captured.layoutSerial.fetch_add(1);
}

}  // namespace velmor::platform
