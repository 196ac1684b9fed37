#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <openssl/types.h>

#include "base/result.h"

namespace velmor::crypto {

using CipherKey = std::array<uint8_t, 32>;

// One direction of the transport: an AES-256-GCM key and the count of messages it has
// processed. The count is the nonce (4 zero bytes, then the count big-endian), so both
// ends must process the same messages in the same order.
class CipherState {
  public:
    static constexpr size_t kTagSize = 16;

    CipherState() = default;
    // A copy has the same key and count; it sets up its own OpenSSL contexts.
    CipherState(const CipherState& other);
    CipherState& operator=(const CipherState& other);
    ~CipherState();

    // Installs `key` with the count at 0.
    void SetKey(const CipherKey& key);
    // Forgets the key and the count.
    void Clear();

    bool HasKey() const { return hasKey_; }
    const CipherKey& Key() const { return key_; }
    uint64_t NonceCounter() const { return nonceCounter_; }

    // `out` becomes the ciphertext followed by the 16-byte tag. The count advances only
    // on success; on failure `out` is empty.
    common::Result<void> EncryptWithAd(std::span<const uint8_t> associatedData,
                                       std::span<const uint8_t> plaintext,
                                       std::vector<uint8_t>& out);
    // `ciphertext` ends with the 16-byte tag; `out` becomes the plaintext once the tag
    // checks. The count advances only on success; on failure `out` is empty.
    common::Result<void> DecryptWithAd(std::span<const uint8_t> associatedData,
                                       std::span<const uint8_t> ciphertext,
                                       std::vector<uint8_t>& out);
    // The same into memory the caller owns: `out` must be exactly the plaintext's size
    // (the ciphertext's less the tag). On failure it holds zeros, never unchecked bytes.
    common::Result<void> DecryptWithAd(std::span<const uint8_t> associatedData,
                                       std::span<const uint8_t> ciphertext, std::span<uint8_t> out);

  private:
    struct ContextFree {
        void operator()(EVP_CIPHER_CTX* context) const;
    };
    using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

    // The key schedule is set up once per key and direction; each message then only
    // sets its nonce.
    EVP_CIPHER_CTX* ContextFor(Context& context, bool encrypt);

    CipherKey key_{};
    uint64_t nonceCounter_ = 0;
    bool hasKey_ = false;
    Context sealContext_;
    Context openContext_;
};

}  // namespace velmor::crypto
