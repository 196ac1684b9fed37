#pragma once

#include <cstdint>
#include <filesystem>

namespace velmor::platform {

// The state of the machine's own battery. The defaults describe a machine without one
// (a desktop on mains power).
struct BatteryStatus {
    bool onBattery = false;
    bool charging = false;
    uint8_t chargePercent = 100;
    uint32_t minutesToEmpty = 0;  // 0 when unknown or not running on the battery
};

// Reads the first system battery (by folder name) in `root`, the kernel's power-supply
// class folder. Batteries of attached devices (mice, keyboards) do not count. Missing or
// unreadable values keep their defaults.
BatteryStatus ReadBatteryStatus(const std::filesystem::path& root = "/sys/class/power_supply");

}  // namespace velmor::platform
