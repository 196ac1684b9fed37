/*
 * Reads laptop battery state from a sysfs power-supply directory. Every entry under the root is
 * sorted by path, and the first one that is a present, system-scoped battery is used.
 * ReadAttribute gives each attribute's first line and ReadNumber parses it as an integer.
 * ReadBatteryStatus fills in the charging flags and percent, and fills in minutes left only while
 * discharging. An attribute that is missing or unreadable leaves its matching field untouched.
 */
#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/power_supply.h"

namespace velmor::platform {
namespace fs = std::filesystem;
namespace {

// A sysfs attribute's first line without its line feed; "" when it cannot be read.
std::string ReadAttribute(const fs::path& supply, const char* name) {
    std::ifstream in(supply / name);
    std::string line;
    std::getline(in, line);
    return line;
}

std::optional<int64_t> ReadNumber(const fs::path& supply, const char* name) {
    const std::string text = ReadAttribute(supply, name);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty or non-numeric text fails here; any text after the leading digits is ignored.
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    return value;
}

bool IsSystemBattery(const fs::path& supply) {
    // A battery with no scope or present attribute reads "" here, so it still passes.
    return ReadAttribute(supply, "type") == "Battery" &&
           ReadAttribute(supply, "scope") != "Device" && ReadAttribute(supply, "present") != "0";
}

std::optional<fs::path> FirstSystemBattery(const fs::path& root) {
    std::error_code ec;
    std::vector<fs::path> supplies;
    // With an error_code, a missing root gives an empty loop instead of an exception.
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        supplies.push_back(entry.path());
    }
    // Sorting makes the pick independent of the order the directory lists its entries in.
    std::sort(supplies.begin(), supplies.end());
    for (const auto& supply : supplies) {
        if (IsSystemBattery(supply)) {
            return supply;
        }
    }
    return std::nullopt;
}

// Kernels report either energy (µWh, µW) or charge (µAh, µA); both divide to hours.
uint32_t MinutesToEmpty(const fs::path& battery) {
    if (auto seconds = ReadNumber(battery, "time_to_empty_now")) {
        // The kernel's own estimate wins when present: 5430 seconds gives 90 minutes, and negative
        // values clamp to 0.
        return static_cast<uint32_t>(std::clamp<int64_t>(*seconds / 60, 0, UINT32_MAX));
    }
    for (const auto& [left, rate] :
         {std::pair{"energy_now", "power_now"}, std::pair{"charge_now", "current_now"}}) {
        const auto remaining = ReadNumber(battery, left);
        const auto drain = ReadNumber(battery, rate);
        if (remaining && drain && *remaining > 0 && *drain > 0) {
            // Multiplying before dividing keeps fractions of an hour: 30,000,000 µWh at 10,000,000
            // µW gives 30e6*60/10e6 = 180 minutes.
            return static_cast<uint32_t>(std::min<int64_t>(*remaining * 60 / *drain, UINT32_MAX));
        }
    }
    return 0;
}

}  // namespace

BatteryStatus ReadBatteryStatus(const fs::path& root) {
    BatteryStatus status;
    const auto battery = FirstSystemBattery(root);
    if (!battery) {
        return status;
    }
    const std::string state = ReadAttribute(*battery, "status");
    // Other states, such as "Full", set neither flag.
    status.onBattery = state == "Discharging";
    status.charging = state == "Charging";
    if (auto capacity = ReadNumber(*battery, "capacity")) {
        status.chargePercent = static_cast<uint8_t>(std::clamp<int64_t>(*capacity, 0, 100));
    }
    if (status.onBattery) {
        status.minutesToEmpty = MinutesToEmpty(*battery);
    }
    return status;
}

}  // namespace velmor::platform
