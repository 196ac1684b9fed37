#include "host/temporary_access_code.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdint>
#include <mutex>
#include <optional>

#include "base/logger.h"

namespace velmor::sessionauth {
namespace {

constexpr uint32_t kCodeSpan = 900000;
constexpr uint32_t kLowestCode = 100000;

// Uniform over 100000 to 999999 from OpenSSL's generator; draws that would bias the
// remainder are thrown away. Empty when the generator fails, which leaves a code
// that matches nothing rather than a guessable one.
std::optional<std::string> DrawCode() {
    constexpr uint32_t kUnbiasedLimit = UINT32_MAX - UINT32_MAX % kCodeSpan;
    for (;;) {
        uint32_t value = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
            common::Logger::GetCoreLogger()->error(
                "[AUTH] The random generator failed; no access code was made.");
            return std::nullopt;
        }
        if (value < kUnbiasedLimit) {
            return std::to_string(kLowestCode + value % kCodeSpan);
        }
    }
}

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Drops dashes and C-locale white space and lower-cases ASCII letters, so a code typed
// in groups or pasted with a line feed still matches.
std::string NormalizeCode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '-' || IsCSpace(c)) {
            continue;
        }
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

bool Matches(const std::string& secret, const std::string& expected) {
    const std::string typed = NormalizeCode(secret);
    const std::string code = NormalizeCode(expected);
    return !typed.empty() && typed.size() == code.size() &&
           CRYPTO_memcmp(typed.data(), code.data(), code.size()) == 0;
}

}  // namespace

void TemporaryAccessCode::MakeIfMissingLocked() {
    if (code_.empty()) {
        code_ = DrawCode().value_or("");
    }
}

std::string TemporaryAccessCode::Current() {
    std::lock_guard lock(mutex_);
    MakeIfMissingLocked();
    return code_;
}

void TemporaryAccessCode::RegenerateLocked() {
    // On a generator failure the old code must still stop working.
    code_ = DrawCode().value_or("");
    if (!code_.empty()) {
        // The code itself is a secret and the log may be uploaded.
        common::Logger::GetCoreLogger()->info("[AUTH] New temporary access code generated.");
    }
}

void TemporaryAccessCode::Regenerate() {
    std::lock_guard lock(mutex_);
    replaced_.clear();
    RegenerateLocked();
}

void TemporaryAccessCode::RegenerateKeepingReplaced() {
    std::lock_guard lock(mutex_);
    replaced_ = code_;
    RegenerateLocked();
}

bool TemporaryAccessCode::Verify(const std::string& secret) {
    std::lock_guard lock(mutex_);
    MakeIfMissingLocked();
    return Matches(secret, code_);
}

bool TemporaryAccessCode::TakeReplaced(const std::string& secret) {
    std::lock_guard lock(mutex_);
    if (!Matches(secret, replaced_)) {
        return false;
    }
    replaced_.clear();
    return true;
}

}  // namespace velmor::sessionauth
