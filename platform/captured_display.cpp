#include "platform/captured_display.h"

#include <atomic>

namespace velmor::platform {
namespace {

// Process-wide because the screen is: one captured monitor, which every viewer sees.
std::atomic<int32_t> g_choice{0};
std::atomic<uint64_t> g_layoutSerial{0};

}  // namespace

void ChooseCapturedMonitor(int32_t choice) {
    g_choice.store(choice < 0 ? kAllMonitors : choice);
    NoteDisplayLayoutChanged();
}

int32_t CapturedMonitorChoice() {
    return g_choice.load();
}

uint64_t DisplayLayoutSerial() {
    return g_layoutSerial.load();
}

void NoteDisplayLayoutChanged() {
    g_layoutSerial.fetch_add(1);
}

}  // namespace velmor::platform
