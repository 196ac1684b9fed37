/*
 * Checks how maintenance settings are read from a defaults lookup and turned into URLs. From wraps
 * a map as the lookup that LoadMaintenanceSettings queries, answering nullopt for any key the map
 * lacks, so an empty map shows every built-in value.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "records/maintenance_settings.h"

namespace velmor {
namespace {

MaintenanceLookup From(std::map<std::string, std::string> values) {
    // The map is moved into the lambda's capture, so the lookup owns its values after From
    // returns.
    return [values = std::move(values)](const std::string& key) -> std::optional<std::string> {
        const auto found = values.find(key);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
}

TEST(MaintenanceSettingsTest, DefaultsFileReplacesTheBuiltInValues) {
    const MaintenanceSettings builtIn;
    const MaintenanceSettings unset = LoadMaintenanceSettings(From({}));
    EXPECT_EQ(unset.serverAddress, "");
    EXPECT_EQ(unset.httpPort, 9881);
    EXPECT_EQ(unset.updateKeys, builtIn.updateKeys);
    EXPECT_EQ(unset.logUploadToken, "qzt-tok-0e6b5f13a2d94c70");

    const MaintenanceSettings set = LoadMaintenanceSettings(From({{"rendezvous_server", "10.1.2.3"},
                                                                  {"update_port", "8080"},
                                                                  {"update_public_key_1", "k1"},
                                                                  {"update_public_key_2", "k2"},
                                                                  {"log_upload_token", "t"}}));
    EXPECT_EQ(set.serverAddress, "10.1.2.3");
    EXPECT_EQ(set.httpPort, 8080);
    EXPECT_EQ(set.updateKeys, (std::array<std::string, 2>{"k1", "k2"}));
    EXPECT_EQ(set.logUploadToken, "t");

    // A port must be whole digits in 1..65535; zero, 65536, trailing letters, empty text and a
    // negative number all keep the default 9881.
    for (const char* port : {"0", "65536", "80x", "", "-1"}) {
        EXPECT_EQ(LoadMaintenanceSettings(From({{"update_port", port}})).httpPort, 9881) << port;
    }
}

TEST(MaintenanceSettingsTest, UrlsBracketIpv6Addresses) {
    MaintenanceSettings settings;
    settings.serverAddress = "updates.example";
    EXPECT_EQ(MaintenanceUrl(settings, "/version.json"),
              "http://updates.example:9881/version.json");
    settings.serverAddress = "::1";
    settings.httpPort = 80;
    EXPECT_EQ(MaintenanceUrl(settings, "/x"), "http://[::1]:80/x");
}

}  // namespace
}  // namespace velmor
