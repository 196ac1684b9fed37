/*
 * Converts between the raw 64-byte P-256 key form and OpenSSL EVP_PKEY objects, and builds key
 * generation, point validation and ECDH on top of that. ImportKey adds the 0x04 uncompressed
 * marker and passes the point, and optionally the private scalar, to OpenSSL's parameter-based key
 * construction. ExportKeyPair does the reverse after generation. AgreeP256 validates the peer
 * point, imports both keys and derives the 32-byte shared secret. Each OpenSSL object sits in an
 * owning handle, so every early return frees it.
 */
#include "foundation/crypto/key_pair.h"

#include <algorithm>

#include <openssl/core_names.h>

#include "base/logger.h"
#include "foundation/crypto/openssl_handles.h"

namespace velmor::crypto {
namespace {

constexpr char kCurveName[] = "prime256v1";
constexpr uint8_t kUncompressedPrefix = 0x04;
using UncompressedPoint = std::array<uint8_t, 1 + sizeof(PublicKey)>;

// Rebuilds the 65-byte uncompressed encoding: 0x04, then X and Y as stored.
UncompressedPoint ToUncompressed(const PublicKey& key) {
    UncompressedPoint point{};
    point[0] = kUncompressedPrefix;
    std::copy(key.begin(), key.end(), point.begin() + 1);
    return point;
}

// Builds an OpenSSL key from raw bytes: the public point alone, or with its private
// scalar when `privateKey` is given.
PkeyHandle ImportKey(const PublicKey& publicKey, const PrivateKey* privateKey) {
    ParamBuilderHandle builder(OSSL_PARAM_BLD_new());
    if (!builder) {
        return nullptr;
    }
    const UncompressedPoint point = ToUncompressed(publicKey);
    SecretNumberHandle scalar;
    // The group name and the public point are pushed first. If either push fails, built stays
    // false and the private scalar is never pushed.
    bool built = OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                                 kCurveName, 0) == 1 &&
                 OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                                  point.data(), point.size()) == 1;
    if (built && privateKey != nullptr) {
        // SecretNumberHandle frees the scalar with BN_clear_free, so its value is cleared when the
        // handle goes out of scope.
        scalar.reset(BN_secure_new());
        built = scalar &&
                BN_bin2bn(privateKey->data(), static_cast<int>(privateKey->size()), scalar.get()) !=
                    nullptr &&
                OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) == 1;
    }
    if (!built) {
        return nullptr;
    }
    ParamsHandle params(OSSL_PARAM_BLD_to_param(builder.get()));
    PkeyContextHandle context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1) {
        return nullptr;
    }
    EVP_PKEY* key = nullptr;
    // KEYPAIR is needed for the local key used in derive. PUBLIC_KEY alone serves for point checks
    // and for the peer.
    const int selection = privateKey != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    if (EVP_PKEY_fromdata(context.get(), &key, selection, params.get()) != 1) {
        return nullptr;
    }
    return PkeyHandle(key);
}

bool ExportKeyPair(EVP_PKEY* key, KeyPair& out) {
    UncompressedPoint point{};
    size_t pointSize = 0;
    // Exactly 65 bytes starting with 0x04 are required, so any other encoding is refused rather
    // than misread.
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(),
                                        &pointSize) != 1 ||
        pointSize != point.size() || point[0] != kUncompressedPrefix) {
        return false;
    }
    BIGNUM* rawScalar = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &rawScalar) != 1) {
        return false;
    }
    SecretNumberHandle scalar(rawScalar);
    // BN_bn2binpad left-pads with zeros to 32 bytes, so a scalar with leading zero bytes still
    // comes out as 32 big-endian bytes. Any other return value means failure.
    if (BN_bn2binpad(scalar.get(), out.privateKey.data(),
                     static_cast<int>(out.privateKey.size())) !=
        static_cast<int>(out.privateKey.size())) {
        return false;
    }
    // Drops the 0x04 prefix, leaving X then Y.
    std::copy(point.begin() + 1, point.end(), out.publicKey.begin());
    return true;
}

}  // namespace

PkeyHandle ImportP256PublicKey(const PublicKey& key) {
    return ImportKey(key, nullptr);
}

KeyPair KeyPair::Generate() {
    PkeyHandle key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kCurveName));
    KeyPair pair;
    // pair may be partly written when export fails, so a fresh zero-initialized pair is returned
    // instead.
    if (!key || !ExportKeyPair(key.get(), pair)) {
        common::Logger::GetCoreLogger()->error("NoiseProtocol: P-256 key generation failed");
        return KeyPair{};
    }
    return pair;
}

bool IsOnP256(const PublicKey& key) {
    PkeyHandle imported = ImportKey(key, nullptr);
    if (!imported) {
        return false;
    }
    PkeyContextHandle context(EVP_PKEY_CTX_new_from_pkey(nullptr, imported.get(), nullptr));
    // Import already fails for bytes OpenSSL will not accept as a point. public_check_quick then
    // runs OpenSSL's lighter public-key check, which may skip the costlier checks of the full
    // EVP_PKEY_public_check.
    return context && EVP_PKEY_public_check_quick(context.get()) == 1;
}

std::optional<SharedSecret> AgreeP256(const KeyPair& local, const PublicKey& peer) {
    // An off-curve peer point stops here, before it is ever imported for derive.
    if (!IsOnP256(peer)) {
        return std::nullopt;
    }
    PkeyHandle localKey = ImportKey(local.publicKey, &local.privateKey);
    PkeyHandle peerKey = ImportKey(peer, nullptr);
    if (!localKey || !peerKey) {
        return std::nullopt;
    }
    PkeyContextHandle context(EVP_PKEY_CTX_new_from_pkey(nullptr, localKey.get(), nullptr));
    SharedSecret secret{};
    size_t secretSize = secret.size();
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer_ex(context.get(), peerKey.get(), 1) != 1 ||
        EVP_PKEY_derive(context.get(), secret.data(), &secretSize) != 1 ||
        secretSize != secret.size()) {
        return std::nullopt;
    }
    return secret;
}

}  // namespace velmor::crypto
