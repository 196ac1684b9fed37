#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmor::identity {

// What this installation is known by, derived from its 32-byte device key.
struct DeviceIdentity {
    std::array<uint8_t, 32> digest{};  // SHA-256 of the device key
    std::array<uint8_t, 32> deviceKey{};
    uint32_t deviceId = 0;    // nine digits, 100000000 to 999999999
    std::string formattedId;  // "123 456 782"
    std::string fingerprint;  // first 16 digest bytes, "AB:CD:..." (47 characters)
    // False when the key was made anew and could not be stored, the ID then another one
    // after a restart; `storeError` (an errno value) says why.
    bool keyStored = true;
    int storeError = 0;
};

// Loads or creates the device key in the data folder ("device.key", 32 raw bytes) and
// derives the nine-digit device ID from it, so the ID stays the same across restarts.
// The key serves nothing else; it is not a key of the encrypted channel.
class DeviceIdentityManager {
  public:
    // Loads the key, or makes and stores a new one when the file is missing or shorter
    // than 32 bytes; a key that cannot be stored is used anyway (the ID then changes on
    // the next start). The text is not read. Fails only when the system has no random
    // bytes to give.
    common::Result<void> Initialize(std::wstring_view unused = {});

    const DeviceIdentity& GetIdentity() const { return identity_; }
    const std::string& GetFormattedId() const { return identity_.formattedId; }
    const std::string& GetFingerprint() const { return identity_.fingerprint; }

    // Clears the identity.
    void Reset();

    // The ID zero-padded to nine digits in three groups of three, joined by blanks.
    static std::string FormatDeviceId(uint32_t deviceId);
    // The Luhn check digit of `number` (0 for 0).
    static uint32_t GenerateLuhnChecksum(uint32_t number);
    // True when the ID has nine digits and its last one is the Luhn digit of the others.
    static bool ValidateChecksum(uint32_t deviceId);
    // Accepts any text whose decimal digits form a valid ID ("123 456 782",
    // "123-456-782"); error 100 otherwise.
    static common::Result<uint32_t> ParseDeviceId(std::string_view text);

    // Key protection at rest is left to the folder's access rights: both return a copy.
    static std::vector<uint8_t> ProtectWithDpapi(const std::vector<uint8_t>& bytes);
    static std::vector<uint8_t> UnprotectWithDpapi(const std::vector<uint8_t>& bytes);

  private:
    DeviceIdentity identity_;
};

std::unique_ptr<DeviceIdentityManager> CreateDeviceIdentityManager();

}  // namespace velmor::identity
