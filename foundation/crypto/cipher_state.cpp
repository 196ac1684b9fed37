/*
 * Implements one direction of an AES-256-GCM transport on OpenSSL's EVP interface. The message
 * count doubles as the nonce: NonceFor writes it big-endian into the last 8 of 12 bytes, and it
 * advances only after a message seals or opens. ContextFor builds and keys one EVP context per
 * direction on first use and keeps it. Seal and Open then set only the nonce for each message, and
 * a failure drops its context so the next message builds a fresh one. Clear wipes the key and
 * drops both contexts; SetKey, copy assignment and the destructor all go through it.
 */
#include "foundation/crypto/cipher_state.h"

#include <limits>

#include <openssl/crypto.h>

#include <openssl/evp.h>

namespace velmor::crypto {
namespace {

using common::ErrorCode;
using common::Fail;
using Nonce = std::array<uint8_t, 12>;

constexpr char kNoKeyMessage[] = "CipherState has no key";

// Bytes 0 to 3 stay zero. For a count of 1, bytes 0 to 10 are zero and byte 11 is 0x01; for
// 0x0102, bytes 10 and 11 are 0x01 and 0x02.
Nonce NonceFor(uint64_t counter) {
    Nonce nonce{};
    for (int i = 0; i < 8; ++i) {
        nonce[4 + i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
    }
    return nonce;
}

// Fetched once for the process and never changed: an implicit fetch on every record
// would cost a provider lookup each time.
const EVP_CIPHER* AesGcm() {
    // If the fetch fails, the null is kept, ContextFor never builds a context, and every seal and
    // open fails.
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

// The EVP update calls take int lengths, so larger spans are refused rather than cut short.
bool FitsInt(size_t size) {
    return size <= static_cast<size_t>(std::numeric_limits<int>::max());
}

bool Seal(EVP_CIPHER_CTX* context, const Nonce& nonce, std::span<const uint8_t> associatedData,
          std::span<const uint8_t> plaintext, uint8_t* out) {
    int written = 0;
    int finalWritten = 0;
    // The key is already in the context, so only the nonce is set. The associated data goes in
    // with a null output, then the body is written to out, and the tag goes into the 16 bytes
    // after the body. Empty spans skip their update call. The chain stops at the first step that
    // does not return 1.
    return context != nullptr && FitsInt(plaintext.size()) && FitsInt(associatedData.size()) &&
           EVP_EncryptInit_ex2(context, nullptr, nullptr, nonce.data(), nullptr) == 1 &&
           (associatedData.empty() ||
            EVP_EncryptUpdate(context, nullptr, &written, associatedData.data(),
                              static_cast<int>(associatedData.size())) == 1) &&
           (plaintext.empty() || EVP_EncryptUpdate(context, out, &written, plaintext.data(),
                                                   static_cast<int>(plaintext.size())) == 1) &&
           EVP_EncryptFinal_ex(context, out + written, &finalWritten) == 1 &&
           EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, CipherState::kTagSize,
                               out + plaintext.size()) == 1;
}

bool Open(EVP_CIPHER_CTX* context, const Nonce& nonce, std::span<const uint8_t> associatedData,
          std::span<const uint8_t> ciphertext, std::span<const uint8_t> tag, uint8_t* out) {
    int written = 0;
    int finalWritten = 0;
    // OpenSSL takes the expected tag through a non-const pointer but only reads it.
    auto* expectedTag = const_cast<uint8_t*>(tag.data());
    // The expected tag must be set before DecryptFinal, the step that compares it. A mismatch
    // fails there, after the body has already been written to out.
    return context != nullptr && FitsInt(ciphertext.size()) && FitsInt(associatedData.size()) &&
           EVP_DecryptInit_ex2(context, nullptr, nullptr, nonce.data(), nullptr) == 1 &&
           (associatedData.empty() ||
            EVP_DecryptUpdate(context, nullptr, &written, associatedData.data(),
                              static_cast<int>(associatedData.size())) == 1) &&
           (ciphertext.empty() || EVP_DecryptUpdate(context, out, &written, ciphertext.data(),
                                                    static_cast<int>(ciphertext.size())) == 1) &&
           EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                               expectedTag) == 1 &&
           EVP_DecryptFinal_ex(context, out + written, &finalWritten) == 1;
}

}  // namespace

void CipherState::ContextFree::operator()(EVP_CIPHER_CTX* context) const {
    EVP_CIPHER_CTX_free(context);
}

// The contexts are not copied: the copy builds its own on first use from the copied key.
CipherState::CipherState(const CipherState& other)
    : key_(other.key_), nonceCounter_(other.nonceCounter_), hasKey_(other.hasKey_) {}

CipherState& CipherState::operator=(const CipherState& other) {
    if (this != &other) {
        // Clear wipes the old key and drops both contexts, which were keyed with it.
        Clear();
        key_ = other.key_;
        nonceCounter_ = other.nonceCounter_;
        hasKey_ = other.hasKey_;
    }
    return *this;
}

CipherState::~CipherState() {
    Clear();
}

void CipherState::SetKey(const CipherKey& key) {
    // Without Clear the kept contexts would still hold the old key's schedule and go on using it,
    // since ContextFor only builds a context when none exists.
    Clear();
    key_ = key;
    hasKey_ = true;
}

void CipherState::Clear() {
    OPENSSL_cleanse(key_.data(), key_.size());
    nonceCounter_ = 0;
    hasKey_ = false;
    sealContext_.reset();
    openContext_.reset();
}

EVP_CIPHER_CTX* CipherState::ContextFor(Context& context, bool encrypt) {
    if (!context) {
        // A context that fails to key is freed and the member stays null. Seal or Open then sees
        // null and fails, and the next call tries again.
        Context fresh(EVP_CIPHER_CTX_new());
        const bool keyed =
            fresh && AesGcm() != nullptr &&
            (encrypt
                 ? EVP_EncryptInit_ex2(fresh.get(), AesGcm(), key_.data(), nullptr, nullptr)
                 : EVP_DecryptInit_ex2(fresh.get(), AesGcm(), key_.data(), nullptr, nullptr)) == 1;
        if (keyed) {
            context = std::move(fresh);
        }
    }
    return context.get();
}

common::Result<void> CipherState::EncryptWithAd(std::span<const uint8_t> associatedData,
                                                std::span<const uint8_t> plaintext,
                                                std::vector<uint8_t>& out) {
    if (!hasKey_) {
        out.clear();
        return Fail(ErrorCode::kNotInitialized, kNoKeyMessage);
    }
    // Sized for body plus tag before sealing, because Seal writes straight into out's memory.
    out.resize(plaintext.size() + kTagSize);
    if (!Seal(ContextFor(sealContext_, true), NonceFor(nonceCounter_), associatedData, plaintext,
              out.data())) {
        out.clear();
        sealContext_.reset();  // start the next message from a clean context
        return Fail(ErrorCode::kEncryptFailed, "OpenSSL AES-GCM encrypt failed");
    }
    // The count moves only once a message is sealed, in step with the peer, which counts only
    // messages it opens.
    ++nonceCounter_;
    return {};
}

common::Result<void> CipherState::DecryptWithAd(std::span<const uint8_t> associatedData,
                                                std::span<const uint8_t> ciphertext,
                                                std::vector<uint8_t>& out) {
    // A ciphertext shorter than the tag gets an empty buffer here. The span overload then rejects
    // it for its size before it compares the buffer.
    out.resize(ciphertext.size() >= kTagSize ? ciphertext.size() - kTagSize : 0);
    auto opened = DecryptWithAd(associatedData, ciphertext, std::span<uint8_t>(out));
    if (!opened) {
        out.clear();
    }
    return opened;
}

common::Result<void> CipherState::DecryptWithAd(std::span<const uint8_t> associatedData,
                                                std::span<const uint8_t> ciphertext,
                                                std::span<uint8_t> out) {
    if (!hasKey_) {
        return Fail(ErrorCode::kNotInitialized, kNoKeyMessage);
    }
    if (ciphertext.size() < kTagSize) {
        return Fail(ErrorCode::kDecryptFailed, "Ciphertext smaller than AEAD tag");
    }
    const size_t bodySize = ciphertext.size() - kTagSize;
    // The buffer must match exactly: a 20-byte ciphertext needs an out of 4 bytes.
    if (out.size() != bodySize) {
        return Fail(ErrorCode::kInvalidArgument, "Plaintext buffer does not fit the ciphertext");
    }
    // The last 16 bytes are the tag and the rest is the body.
    if (!Open(ContextFor(openContext_, false), NonceFor(nonceCounter_), associatedData,
              ciphertext.first(bodySize), ciphertext.subspan(bodySize), out.data())) {
        // OpenSSL writes plaintext before it checks the tag; none of it may stay behind.
        OPENSSL_cleanse(out.data(), out.size());
        openContext_.reset();  // start the next message from a clean context
        return Fail(ErrorCode::kDecryptFailed, "OpenSSL AES-GCM decrypt failed / tag mismatch");
    }
    // Advanced only after the tag checks, so a rejected message leaves the count where the next
    // message expects it.
    ++nonceCounter_;
    return {};
}

}  // namespace velmor::crypto
