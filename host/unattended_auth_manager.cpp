/*
 * Checks the unattended password. Initialize copies the stored salt and verifier; VerifyPassword
 * then derives a key from the presented password with DeriveKey, compares it to the verifier, and
 * counts consecutive mismatches until a match resets the count. DeriveKey is static, so the same
 * derivation also builds the verifiers that get stored.
 */
#include "host/unattended_auth_manager.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "base/logger.h"

namespace velmor::auth {
namespace {

// Changing either constant makes every verifier stored earlier stop matching, since those
// verifiers were derived with these values.
constexpr int kDerivationRounds = 100000;
constexpr std::size_t kKeyBytes = 32;

}  // namespace

std::unique_ptr<UnattendedAuthManager> CreateUnattendedAuthManager() {
    return std::make_unique<UnattendedAuthManager>();
}

common::Result<void> UnattendedAuthManager::Initialize(const UnattendedAuthConfig& config) {
    enabled_ = config.enabled;
    permissions_ = config.permissions;
    salt_ = config.salt;
    verifier_ = config.verifier;
    failedAttempts_ = 0;
    common::Logger::GetCoreLogger()->info(
        "UnattendedAuthManager initialized (Enabled: {}, Permissions: 0x{:02X})", enabled_,
        permissions_);
    return {};
}

std::vector<uint8_t> UnattendedAuthManager::DeriveKey(std::string_view password,
                                                      std::span<const uint8_t> salt) {
    std::vector<uint8_t> key(kKeyBytes);
    // The lengths are narrowed to int because the OpenSSL call takes them as int.
    const int status =
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), kDerivationRounds, EVP_sha256(),
                          static_cast<int>(key.size()), key.data());
    if (status != 1) {
        common::Logger::GetCoreLogger()->error("UnattendedAuth: CCKeyDerivationPBKDF failed ({})",
                                               status);
        // An empty key is the failure signal; VerifyPassword counts it as a mismatch through its
        // !key.empty() check.
        return {};
    }
    return key;
}

// The result is inverted from a bool: 0 means a match and 1 means anything else.
uint8_t UnattendedAuthManager::VerifyPassword(std::string_view password) {
    const std::vector<uint8_t> key = DeriveKey(password, salt_);
    // Compared in constant time so the answer's timing tells nothing about how much
    // of the verifier matched.
    const bool match = !key.empty() && key.size() == verifier_.size() &&
                       CRYPTO_memcmp(key.data(), verifier_.data(), key.size()) == 0;
    auto log = common::Logger::GetCoreLogger();
    if (!match) {
        // The count is only logged here and nothing in this class refuses on it; a success or a
        // new Initialize puts it back to zero.
        ++failedAttempts_;
        log->warn("UnattendedAuthManager: Authentication failed (Attempt {} / 5)", failedAttempts_);
        return 1;
    }
    failedAttempts_ = 0;
    log->info("UnattendedAuthManager: Authentication successful");
    return 0;
}

}  // namespace velmor::auth
