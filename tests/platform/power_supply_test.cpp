/*
 * Builds fake power-supply folders in temporary directories and checks how ReadBatteryStatus turns
 * them into a BatteryStatus. Each case writes its supplies, reads the status and compares all four
 * fields, naming the case on failure. The cases cover having no battery, the two ways minutes to
 * empty are derived, the kernel's own estimate taking precedence, bad or out-of-range capacity,
 * and batteries that are skipped as a device's own or absent. A folder that does not exist gives
 * the same mains defaults as an empty one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/power_supply.h"
#include "tests/support/temp_dir.h"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using Attributes = std::map<std::string, std::string>;
using Supplies = std::map<std::string, Attributes>;

// Lays out a power-supply class folder the way the kernel does: one folder per supply,
// one file per attribute, each value followed by a line feed.
void WriteSupplies(const fs::path& root, const Supplies& supplies) {
    // Supply and attribute names become folder and file names, so the map keys must be plain file
    // names.
    for (const auto& [name, attributes] : supplies) {
        fs::create_directories(root / name);
        for (const auto& [attribute, value] : attributes) {
            // Each file goes through a temporary ofstream that closes, and so flushes, at the end
            // of this statement, before anything reads it.
            std::ofstream(root / name / attribute) << value << "\n";
        }
    }
}

TEST(PowerSupplyTest, ReadsTheFirstSystemBattery) {
    const Attributes mainsOnline{{"type", "Mains"}, {"online", "1"}};
    const struct {
        const char* name;
        Supplies supplies;
        // The expected fields are, in order, on battery, charging, charge percent and minutes to
        // empty; with no usable battery they are false, false, 100 and 0.
        BatteryStatus expected;
    } cases[] = {
        {"no supplies", {}, {false, false, 100, 0}},
        {"desktop on mains", {{"AC", mainsOnline}}, {false, false, 100, 0}},
        {"discharging, energy and power",
         {{"AC", {{"type", "Mains"}, {"online", "0"}}},
          {"BAT0",
           {{"type", "Battery"},
            {"status", "Discharging"},
            {"capacity", "42"},
            {"energy_now", "20000000"},
            {"power_now", "10000000"}}}},
         {true, false, 42, 120}},
        {"discharging, charge and current",
         {{"BAT0",
           {{"type", "Battery"},
            {"status", "Discharging"},
            {"capacity", "7"},
            {"charge_now", "500000"},
            {"current_now", "2000000"}}}},
         {true, false, 7, 15}},
        {"kernel's own time to empty wins",
         {{"BAT0",
           {{"type", "Battery"},
            {"status", "Discharging"},
            {"time_to_empty_now", "5400"},
            {"energy_now", "1"},
            {"power_now", "1"}}}},
         {true, false, 100, 90}},
        {"charging has no time to empty",
         {{"AC", mainsOnline},
          {"BAT0",
           {{"type", "Battery"},
            {"status", "Charging"},
            {"capacity", "80"},
            {"energy_now", "20000000"},
            {"power_now", "10000000"}}}},
         {false, true, 80, 0}},
        {"full on mains",
         {{"BAT0", {{"type", "Battery"}, {"status", "Full"}}}},
         {false, false, 100, 0}},
        {"no drain reported",
         {{"BAT0",
           {{"type", "Battery"},
            {"status", "Discharging"},
            {"energy_now", "5"},
            {"power_now", "0"}}}},
         {true, false, 100, 0}},
        {"capacity above 100",
         {{"BAT0", {{"type", "Battery"}, {"capacity", "150"}}}},
         {false, false, 100, 0}},
        {"capacity unreadable",
         {{"BAT0", {{"type", "Battery"}, {"capacity", "x"}}}},
         {false, false, 100, 0}},
        {"mouse battery and absent battery skipped",
         {{"AAA_mouse",
           {{"type", "Battery"},
            {"scope", "Device"},
            {"status", "Discharging"},
            {"capacity", "5"}}},
          {"BAT0", {{"type", "Battery"}, {"present", "0"}, {"status", "Discharging"}}},
          {"BAT1", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "64"}}}},
         {false, true, 64, 0}},
    };
    // The expected minutes follow from the files. 20000000 energy over 10000000 power is 2 hours,
    // or 120 minutes. 500000 charge over 2000000 current is a quarter hour, or 15. The kernel's
    // 5400 seconds is 90, and it is taken over energy 1 and power 1. Zero power gives 0 minutes,
    // and a missing, unreadable or above-100 capacity gives 100 percent.
    for (const auto& c : cases) {
        // Each case gets a fresh folder, so no supply from an earlier case leaks into a later one.
        test::TempDir root;
        WriteSupplies(root.Path(), c.supplies);
        const BatteryStatus status = ReadBatteryStatus(root.Path());
        EXPECT_EQ(status.onBattery, c.expected.onBattery) << c.name;
        EXPECT_EQ(status.charging, c.expected.charging) << c.name;
        EXPECT_EQ(status.chargePercent, c.expected.chargePercent) << c.name;
        EXPECT_EQ(status.minutesToEmpty, c.expected.minutesToEmpty) << c.name;
    }
}

TEST(PowerSupplyTest, MissingFolderGivesMainsDefaults) {
    // A path that does not exist yields the defaults rather than an error.
    const BatteryStatus status = ReadBatteryStatus("/nonexistent/power_supply");
    EXPECT_FALSE(status.onBattery);
    EXPECT_FALSE(status.charging);
    EXPECT_EQ(status.chargePercent, 100);
    EXPECT_EQ(status.minutesToEmpty, 0u);
}

}  // namespace
}  // namespace velmor::platform
