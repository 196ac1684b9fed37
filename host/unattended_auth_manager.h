#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmor::auth {

// What a verifier is built from: the stored salt and PBKDF2 verifier of the
// unattended password.
struct UnattendedAuthConfig {
    bool enabled = false;
    uint32_t permissions = 0;
    std::vector<uint8_t> salt;
    std::vector<uint8_t> verifier;
};

// Checks a presented password against a stored verifier. One object serves one
// thread; the host makes a fresh one for every check.
class UnattendedAuthManager {
  public:
    // Copies the configuration and forgets earlier mismatches. Never fails.
    common::Result<void> Initialize(const UnattendedAuthConfig& config);
    // 0 when the password derives to the stored verifier, 1 otherwise (also when the
    // derivation fails).
    uint8_t VerifyPassword(std::string_view password);
    // PBKDF2-HMAC-SHA256 of the password bytes, 100000 rounds, 32 bytes; empty when the
    // derivation fails.
    static std::vector<uint8_t> DeriveKey(std::string_view password, std::span<const uint8_t> salt);

  private:
    bool enabled_ = false;
    uint32_t permissions_ = 0x3F;
    std::vector<uint8_t> salt_;
    std::vector<uint8_t> verifier_;
    uint32_t failedAttempts_ = 0;
};

std::unique_ptr<UnattendedAuthManager> CreateUnattendedAuthManager();

}  // namespace velmor::auth
