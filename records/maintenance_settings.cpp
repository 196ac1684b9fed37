/*
 * Builds MaintenanceSettings from a key lookup, starting from the built-in values, and forms the
 * server's URLs. Each key the lookup returns replaces its field as given; only the port is
 * checked.
 */
#include "records/maintenance_settings.h"

#include <charconv>

namespace velmor {

MaintenanceSettings LoadMaintenanceSettings(const MaintenanceLookup& lookup) {
    MaintenanceSettings settings;
    if (auto address = lookup("rendezvous_server")) {
        settings.serverAddress = *address;
    }
    if (const auto port = lookup("update_port")) {
        unsigned value = 0;
        // from_chars must use up the whole text and give 1 to 65535. For example "8080" is taken,
        // while "80x", "", "0" and "70000" keep the built-in port.
        const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
        if (error == std::errc() && end == port->data() + port->size() && value >= 1 &&
            value <= 65535) {
            settings.httpPort = static_cast<uint16_t>(value);
        }
    }
    if (auto key = lookup("update_public_key_1")) {
        settings.updateKeys[0] = *key;
    }
    if (auto key = lookup("update_public_key_2")) {
        settings.updateKeys[1] = *key;
    }
    if (auto token = lookup("log_upload_token")) {
        settings.logUploadToken = *token;
    }
    return settings;
}

std::string MaintenanceUrl(const MaintenanceSettings& settings, const std::string& pathAndQuery) {
    const bool ipv6 = settings.serverAddress.find(':') != std::string::npos;
    const std::string host = ipv6 ? "[" + settings.serverAddress + "]" : settings.serverAddress;
    return "http://" + host + ":" + std::to_string(settings.httpPort) + pathAndQuery;
}

}  // namespace velmor
