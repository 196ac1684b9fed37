/*
 * Turns a 32-byte device key into a stable nine-digit device ID and a fingerprint. The key is read
 * from the data folder, or drawn from OpenSSL's random source and stored atomically. Initialize
 * hashes the key with SHA-256, takes eight digits from the digest, appends a Luhn check digit and
 * formats the result. ParseDeviceId and ValidateChecksum apply the same Luhn rule to IDs a person
 * types.
 */
#include "foundation/device_identity.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fstream>

#include "base/formatting.h"
#include "base/logger.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"

namespace velmor::identity {
namespace fs = std::filesystem;
namespace {

using DeviceKey = std::array<uint8_t, 32>;

constexpr uint32_t kSmallestId = 100000000;
constexpr uint32_t kLargestId = 999999999;

// A missing file reads zero bytes, and a longer file gives its first 32; only a full 32 bytes
// counts as a key.
bool ReadDeviceKey(const fs::path& path, DeviceKey& key) {
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(key.data()), key.size());
    return in.gcount() == static_cast<std::streamsize>(key.size());
}

bool StoreDeviceKey(const fs::path& path, const DeviceKey& key) {
    return platform::WriteFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

std::array<uint8_t, 32> Sha256(const DeviceKey& key) {
    std::array<uint8_t, 32> digest{};
    EVP_Digest(key.data(), key.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
    return digest;
}

std::string Fingerprint(const std::array<uint8_t, 32>& digest) {
    std::string text;
    for (size_t i = 0; i < 16; ++i) {
        if (i != 0) {
            text += ':';
        }
        text += fmt::format("{:02X}", digest[i]);
    }
    return text;
}

}  // namespace

common::Result<void> DeviceIdentityManager::Initialize(std::wstring_view) {
    auto log = common::Logger::GetCoreLogger();
    const fs::path keyFile = platform::AppDataFile("device.key");
    DeviceKey key{};
    // After a short read, RAND_bytes overwrites all 32 key bytes, so partial file contents are not
    // mixed into the new key.
    if (!ReadDeviceKey(keyFile, key)) {
        if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
            return common::Fail(common::ErrorCode::kPlatformFailure,
                                "DeviceIdentity: no random bytes for a new device key",
                                common::ErrorCategory::kPlatform);
        }
        identity_.keyStored = StoreDeviceKey(keyFile, key);
        // The errno value as left by the failed atomic write; 0 once the key is stored.
        identity_.storeError = identity_.keyStored ? 0 : errno;
        if (identity_.keyStored) {
            log->info("DeviceIdentity: generated a new device key and stored it.");
        } else {
            log->warn("DeviceIdentity: could not persist the device key.");
        }
    }

    identity_.deviceKey = key;
    identity_.digest = Sha256(key);
    // The first four digest bytes are read little-endian: bytes 01 00 00 00 give 1.
    const uint32_t firstWord = uint32_t{identity_.digest[0]} | uint32_t{identity_.digest[1]} << 8 |
                               uint32_t{identity_.digest[2]} << 16 |
                               uint32_t{identity_.digest[3]} << 24;
    // This lands in 10000000..99999999 (eight digits), so base*10 plus a check digit lies in
    // 100000000..999999999. For example, firstWord 1 gives base 10000001, whose Luhn digit is 7,
    // so the ID is 100000017.
    const uint32_t base = firstWord % 90000000 + 10000000;
    identity_.deviceId = base * 10 + GenerateLuhnChecksum(base);
    identity_.formattedId = FormatDeviceId(identity_.deviceId);
    identity_.fingerprint = Fingerprint(identity_.digest);
    log->info("DeviceIdentity initialized (Device ID: {}, Fingerprint: {})", identity_.formattedId,
              identity_.fingerprint);
    return {};
}

void DeviceIdentityManager::Reset() {
    identity_ = DeviceIdentity{};
}

std::string DeviceIdentityManager::FormatDeviceId(uint32_t deviceId) {
    const std::string digits = fmt::format("{:09d}", deviceId);
    return fmt::format("{} {} {}", digits.substr(0, 3), digits.substr(3, 3), digits.substr(6, 3));
}

uint32_t DeviceIdentityManager::GenerateLuhnChecksum(uint32_t number) {
    uint32_t sum = 0;
    // Walks the digits from the right, doubling the rightmost because the check digit will sit to
    // its right. For 12345678 the sum is 38, giving digit 2 and the ID 123456782.
    for (bool doubled = true; number != 0; number /= 10, doubled = !doubled) {
        const uint32_t digit = number % 10;
        if (!doubled) {
            sum += digit;
        } else {
            // Subtracting 9 adds the two digits of the doubled value: digit 7 doubles to 14, which
            // counts as 5.
            sum += digit >= 5 ? 2 * digit - 9 : 2 * digit;
        }
    }
    return (10 - sum % 10) % 10;
}

bool DeviceIdentityManager::ValidateChecksum(uint32_t deviceId) {
    return deviceId >= kSmallestId && deviceId <= kLargestId &&
           deviceId % 10 == GenerateLuhnChecksum(deviceId / 10);
}

common::Result<uint32_t> DeviceIdentityManager::ParseDeviceId(std::string_view text) {
    uint32_t id = 0;
    size_t digits = 0;
    for (char c : text) {
        // Non-digits are skipped, and ++digits runs only for digits. Digits past the ninth are
        // counted but not added, so ten digits fail the count below.
        if (c >= '0' && c <= '9' && ++digits <= 9) {
            id = id * 10 + static_cast<uint32_t>(c - '0');
        }
    }
    if (digits != 9) {
        return common::Fail(common::ErrorCode::kInvalidArgument,
                            "Device ID must contain exactly 9 digits");
    }
    if (!ValidateChecksum(id)) {
        return common::Fail(common::ErrorCode::kInvalidArgument, "Invalid Device ID Luhn checksum");
    }
    return id;
}

std::vector<uint8_t> DeviceIdentityManager::ProtectWithDpapi(const std::vector<uint8_t>& bytes) {
    return bytes;
}

std::vector<uint8_t> DeviceIdentityManager::UnprotectWithDpapi(const std::vector<uint8_t>& bytes) {
    return bytes;
}

std::unique_ptr<DeviceIdentityManager> CreateDeviceIdentityManager() {
    return std::make_unique<DeviceIdentityManager>();
}

}  // namespace velmor::identity
