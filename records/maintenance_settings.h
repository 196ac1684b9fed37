#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmor {

// What the updater and the log upload need to reach the server, each with a built-in
// value that the user's settings file can replace.
struct MaintenanceSettings {
    // The one configured server; empty means none is configured and nothing is sent.
    std::string serverAddress;
    // Plain HTTP: the update feed, the packages and the log upload.
    uint16_t httpPort = 9881;
    // P-256 public keys (X then Y, 128 hexadecimal characters) of the update signers; a
    // manifest is good under either.
    std::array<std::string, 2> updateKeys = {
        "661923e894c4a1939ac42b5d4fb3778090053e3c02e0a85e22d38630b7afa46506"
        "1744cbf88f28203c8cf93ffa82fd92449f48fea7bfc45151388bf636d17733",
        "8d034bf0dc504e51120b0bbe1f886452ccff5e7ef110204ab800b8543c0ed0c480"
        "44fa6ae2acf6c0e22801fd271a0f454cc4c4c35b981d9ff94ce1140afbb9d3",
    };
    // Sent with every log upload so the server can tell its clients from strangers.
    std::string logUploadToken = "qzt-tok-0e6b5f13a2d94c70";
};

// One value of the user's settings by key, or nothing when it is not set.
using MaintenanceLookup = std::function<std::optional<std::string>(const std::string& key)>;

// The settings from the keys "rendezvous_server", "update_port", "update_public_key_1",
// "update_public_key_2" and "log_upload_token"; a missing key, or a port that is not a
// number 1..65535, keeps the built-in value.
MaintenanceSettings LoadMaintenanceSettings(const MaintenanceLookup& lookup);

// "http://<server>:<port><pathAndQuery>"; the address in brackets when it is IPv6.
std::string MaintenanceUrl(const MaintenanceSettings& settings, const std::string& pathAndQuery);

}  // namespace velmor
