#pragma once

#include <cstdint>
#include <memory>

#include "platform/display_sleep.h"
#include "platform/power_supply.h"

namespace velmor::system {

// Scheduling roles of time-critical threads: 0 and 1 get the interactive class, 2 and 3
// the user-initiated class, every other value the utility class. The host's encoder
// thread passes 0.
enum class ThreadExecutionRole : uint8_t {};

using BatteryStatus = platform::BatteryStatus;

// Keeps the display awake for the whole session so a remote viewer keeps seeing a live
// screen, and sets the scheduling class of time-critical threads. The hold is taken and
// released on the main thread only; it takes no lock.
class SystemPowerManager {
  public:
    explicit SystemPowerManager(std::unique_ptr<platform::DisplaySleepBlocker> blocker);
    // Releases a hold still held.
    ~SystemPowerManager();
    SystemPowerManager(const SystemPowerManager&) = delete;
    SystemPowerManager& operator=(const SystemPowerManager&) = delete;

    // Takes the hold unless it is held already. True when it is held afterwards; a
    // failure is logged and the system runs on (the display may then sleep).
    bool EnableHighPerformanceMode();
    // Releases the hold; does nothing, silently, when none is held.
    void RestoreDefaultPolicy();

    // Sets the calling thread's class for `role`; false when the system refuses.
    static bool ApplyThreadPriority(ThreadExecutionRole role);

    // The machine's battery, or mains-power defaults when it has none.
    static BatteryStatus QueryBatteryStatus();

    // A switch kept for callers that announce media streaming over Wi-Fi; it changes
    // nothing else.
    bool EnableWiFiMediaStreamingMode();
    void DisableWiFiMediaStreamingMode();

  private:
    std::unique_ptr<platform::DisplaySleepBlocker> blocker_;
    bool active_ = false;
    uint32_t assertionId_ = 0;
    bool wifiStreaming_ = false;
};

}  // namespace velmor::system
