/*
 * Wraps a DisplaySleepBlocker so the display hold is taken once and released once.
 * EnableHighPerformanceMode stores the hold id and sets active_. RestoreDefaultPolicy and the
 * destructor release the hold, and repeated calls on either side do nothing. Thread priority and
 * battery queries pass straight to the platform layer.
 */
#include "foundation/system_power_manager.h"

#include "base/logger.h"
#include "platform/thread_priority.h"

namespace velmor::system {

SystemPowerManager::SystemPowerManager(std::unique_ptr<platform::DisplaySleepBlocker> blocker)
    : blocker_(std::move(blocker)) {}

SystemPowerManager::~SystemPowerManager() {
    RestoreDefaultPolicy();
}

bool SystemPowerManager::EnableHighPerformanceMode() {
    if (active_) {
        return true;
    }
    uint32_t holdId = 0;
    // A non-zero status means failure. The id goes into a local first, so a failed hold leaves the
    // stored id at 0.
    if (const int status = blocker_->Hold(holdId); status != 0) {
        common::Logger::GetCoreLogger()->warn(
            "SystemPowerManager: Failed to create power assertion (err={})", status);
        return false;
    }
    assertionId_ = holdId;
    active_ = true;
    common::Logger::GetCoreLogger()->info(
        "SystemPowerManager: Continuous high-performance mode active (X screen saver and "
        "display power management suspended) "
        "(assertion={})",
        assertionId_);
    return true;
}

void SystemPowerManager::RestoreDefaultPolicy() {
    if (!active_) {
        return;
    }
    // Release is asked for only when the id is non-zero; either way the manager is inactive
    // afterwards.
    if (assertionId_ != 0) {
        blocker_->Release(assertionId_);
    }
    assertionId_ = 0;
    active_ = false;
    common::Logger::GetCoreLogger()->info(
        "SystemPowerManager: Restored default X screen saver and power policy");
}

bool SystemPowerManager::ApplyThreadPriority(ThreadExecutionRole role) {
    // The enum names no values, so its underlying number picks the class.
    switch (static_cast<uint8_t>(role)) {
        case 0:
        case 1:
            return platform::SetCurrentThreadPriority(platform::ThreadPriority::kInteractive);
        case 2:
        case 3:
            return platform::SetCurrentThreadPriority(platform::ThreadPriority::kUserInitiated);
        default:
            return platform::SetCurrentThreadPriority(platform::ThreadPriority::kUtility);
    }
}

BatteryStatus SystemPowerManager::QueryBatteryStatus() {
    return platform::ReadBatteryStatus();
}

bool SystemPowerManager::EnableWiFiMediaStreamingMode() {
    // The value is only recorded and nothing here reads it; enabling always succeeds.
    wifiStreaming_ = true;
    return true;
}

void SystemPowerManager::DisableWiFiMediaStreamingMode() {
    wifiStreaming_ = false;
}

}  // namespace velmor::system
