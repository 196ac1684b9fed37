#include "foundation/crypto/cipher_state.h"

#include <limits>

#include <openssl/crypto.h>

#include "foundation/crypto/openssl_handles.h"

namespace velmor::crypto {
namespace {

using common::ErrorCode;
using common::Fail;
using Nonce = std::array<uint8_t, 12>;

constexpr char kNoKeyMessage[] = "CipherState has no key";

Nonce NonceFor(uint64_t counter) {
    Nonce nonce{};
    for (int i = 0; i < 8; ++i) {
        nonce[4 + i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
    }
    return nonce;
}

// Fetched once: an implicit fetch on every record would cost a provider lookup each time.
const EVP_CIPHER* AesGcm() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

bool FitsInt(size_t size) {
    return size <= static_cast<size_t>(std::numeric_limits<int>::max());
}

bool Seal(const CipherKey& key, const Nonce& nonce, std::span<const uint8_t> associatedData,
          std::span<const uint8_t> plaintext, uint8_t* out) {
    CipherContextHandle context(EVP_CIPHER_CTX_new());
    int written = 0;
    int finalWritten = 0;
    return context && AesGcm() != nullptr && FitsInt(plaintext.size()) &&
           FitsInt(associatedData.size()) &&
           EVP_EncryptInit_ex2(context.get(), AesGcm(), key.data(), nonce.data(), nullptr) == 1 &&
           (associatedData.empty() ||
            EVP_EncryptUpdate(context.get(), nullptr, &written, associatedData.data(),
                              static_cast<int>(associatedData.size())) == 1) &&
           (plaintext.empty() || EVP_EncryptUpdate(context.get(), out, &written, plaintext.data(),
                                                   static_cast<int>(plaintext.size())) == 1) &&
           EVP_EncryptFinal_ex(context.get(), out + written, &finalWritten) == 1 &&
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, CipherState::kTagSize,
                               out + plaintext.size()) == 1;
}

bool Open(const CipherKey& key, const Nonce& nonce, std::span<const uint8_t> associatedData,
          std::span<const uint8_t> ciphertext, std::span<const uint8_t> tag, uint8_t* out) {
    CipherContextHandle context(EVP_CIPHER_CTX_new());
    int written = 0;
    int finalWritten = 0;
    // OpenSSL takes the expected tag through a non-const pointer but only reads it.
    auto* expectedTag = const_cast<uint8_t*>(tag.data());
    return context && AesGcm() != nullptr && FitsInt(ciphertext.size()) &&
           FitsInt(associatedData.size()) &&
           EVP_DecryptInit_ex2(context.get(), AesGcm(), key.data(), nonce.data(), nullptr) == 1 &&
           (associatedData.empty() ||
            EVP_DecryptUpdate(context.get(), nullptr, &written, associatedData.data(),
                              static_cast<int>(associatedData.size())) == 1) &&
           (ciphertext.empty() || EVP_DecryptUpdate(context.get(), out, &written, ciphertext.data(),
                                                    static_cast<int>(ciphertext.size())) == 1) &&
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                               expectedTag) == 1 &&
           EVP_DecryptFinal_ex(context.get(), out + written, &finalWritten) == 1;
}

}  // namespace

CipherState::~CipherState() {
    Clear();
}

void CipherState::SetKey(const CipherKey& key) {
    key_ = key;
    nonceCounter_ = 0;
    hasKey_ = true;
}

void CipherState::Clear() {
    OPENSSL_cleanse(key_.data(), key_.size());
    nonceCounter_ = 0;
    hasKey_ = false;
}

common::Result<void> CipherState::EncryptWithAd(std::span<const uint8_t> associatedData,
                                                std::span<const uint8_t> plaintext,
                                                std::vector<uint8_t>& out) {
    if (!hasKey_) {
        out.clear();
        return Fail(ErrorCode::kNotInitialized, kNoKeyMessage);
    }
    out.resize(plaintext.size() + kTagSize);
    if (!Seal(key_, NonceFor(nonceCounter_), associatedData, plaintext, out.data())) {
        out.clear();
        return Fail(ErrorCode::kEncryptFailed, "OpenSSL AES-GCM encrypt failed");
    }
    ++nonceCounter_;
    return {};
}

common::Result<void> CipherState::DecryptWithAd(std::span<const uint8_t> associatedData,
                                                std::span<const uint8_t> ciphertext,
                                                std::vector<uint8_t>& out) {
    if (!hasKey_) {
        out.clear();
        return Fail(ErrorCode::kNotInitialized, kNoKeyMessage);
    }
    if (ciphertext.size() < kTagSize) {
        out.clear();
        return Fail(ErrorCode::kDecryptFailed, "Ciphertext smaller than AEAD tag");
    }
    const size_t bodySize = ciphertext.size() - kTagSize;
    out.resize(bodySize);
    if (!Open(key_, NonceFor(nonceCounter_), associatedData, ciphertext.first(bodySize),
              ciphertext.subspan(bodySize), out.data())) {
        out.clear();
        return Fail(ErrorCode::kDecryptFailed, "OpenSSL AES-GCM decrypt failed / tag mismatch");
    }
    ++nonceCounter_;
    return {};
}

}  // namespace velmor::crypto
