#pragma once

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/update_signature.h"

namespace velmor::test {

inline std::string ToHex(const uint8_t* bytes, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex += {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 0x0F]};
    }
    return hex;
}

// A P-256 key pair made for one test: the signing side of the update feed.
class UpdateSigner {
  public:
    UpdateSigner() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")) {}
    ~UpdateSigner() { EVP_PKEY_free(key_); }
    UpdateSigner(const UpdateSigner&) = delete;
    UpdateSigner& operator=(const UpdateSigner&) = delete;

    // X then Y as 128 hexadecimal digits.
    std::string PublicKeyHex() const {
        std::array<uint8_t, 65> point{};
        size_t size = 0;
        EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(),
                                        &size);
        return ToHex(point.data() + 1, 64);
    }

    // The raw r then s of an ECDSA signature over SHA-256 of `message`, as hexadecimal.
    std::string SignHex(std::string_view message) const {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        std::vector<uint8_t> der(128);
        size_t derSize = der.size();
        EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_);
        EVP_DigestSign(context, der.data(), &derSize,
                       reinterpret_cast<const uint8_t*>(message.data()), message.size());
        EVP_MD_CTX_free(context);
        const uint8_t* cursor = der.data();
        ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derSize));
        std::array<uint8_t, 64> raw{};
        BN_bn2binpad(ECDSA_SIG_get0_r(signature), raw.data(), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(signature), raw.data() + 32, 32);
        ECDSA_SIG_free(signature);
        return ToHex(raw.data(), raw.size());
    }

    // The update feed's text offering `version` as build `build`: the Linux package at
    // `url`, whose SHA-256 is `hash`, signed with this key.
    std::string SignedFeed(const std::string& version, uint32_t build, const std::string& url,
                           const std::string& hash) const {
        return nlohmann::json{
            {"build_number", build},
            {"version", version},
            {"download_url_linux", url},
            {"package_hash_linux", hash},
            {"signature_linux", SignHex(update::UpdateManifest(version, build, hash))}}
            .dump();
    }

  private:
    EVP_PKEY* key_;
};

}  // namespace velmor::test
