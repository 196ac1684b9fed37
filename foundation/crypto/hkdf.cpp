/*
 * Computes SHA-256 digests and a one-block HKDF-SHA256 with OpenSSL's one-shot EVP_Q calls, and
 * returns empty on any failure. HkdfSha256 first extracts a pseudorandom key by keying HMAC with
 * the salt over the input key material. It then expands with one HMAC over info followed by a 0x01
 * counter byte, and wipes the pseudorandom key before returning.
 */
#include "foundation/crypto/hkdf.h"

#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace velmor::crypto {
namespace {

std::optional<Sha256Digest> HmacSha256(std::span<const uint8_t> key,
                                       std::span<const uint8_t> data) {
    Sha256Digest mac{};
    size_t macSize = 0;
    // EVP_Q_mac reports how many bytes it wrote. Any length other than exactly 32 counts as
    // failure, so callers never receive a partly filled MAC.
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(), data.data(),
                  data.size(), mac.data(), mac.size(), &macSize) == nullptr ||
        macSize != mac.size()) {
        return std::nullopt;
    }
    return mac;
}

}  // namespace

std::optional<Sha256Digest> Sha256(std::span<const uint8_t> data) {
    Sha256Digest digest{};
    size_t digestSize = 0;
    if (EVP_Q_digest(nullptr, "SHA256", nullptr, data.data(), data.size(), digest.data(),
                     &digestSize) != 1 ||
        digestSize != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

std::optional<Sha256Digest> HkdfSha256(std::span<const uint8_t> salt, std::span<const uint8_t> ikm,
                                       std::span<const uint8_t> info) {
    static constexpr Sha256Digest kZeroSalt{};
    // An empty salt becomes 32 zero bytes, the SHA-256 output length, as RFC 5869 specifies for an
    // absent salt.
    auto prk = HmacSha256(salt.empty() ? std::span<const uint8_t>(kZeroSalt) : salt, ikm);
    if (!prk) {
        return std::nullopt;
    }
    // One block is enough for a 32-byte output: T(1) = HMAC(PRK, info | 0x01).
    std::vector<uint8_t> block(info.begin(), info.end());
    block.push_back(0x01);
    auto okm = HmacSha256(*prk, block);
    // The pseudorandom key is wiped whether or not the expand step succeeded.
    OPENSSL_cleanse(prk->data(), prk->size());
    return okm;
}

}  // namespace velmor::crypto
