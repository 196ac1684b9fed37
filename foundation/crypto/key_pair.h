#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "foundation/crypto/openssl_handles.h"

namespace velmor::crypto {

// A P-256 public key as X then Y, 32 bytes each, big-endian: the uncompressed point
// without its 0x04 prefix.
using PublicKey = std::array<uint8_t, 64>;
// A P-256 private scalar, big-endian.
using PrivateKey = std::array<uint8_t, 32>;
// The X coordinate of an ECDH shared point.
using SharedSecret = std::array<uint8_t, 32>;

struct KeyPair {
    PublicKey publicKey{};
    PrivateKey privateKey{};

    // A fresh random key pair. On failure it logs and returns an all-zero pair, which
    // makes any later key agreement with it fail.
    static KeyPair Generate();
};

// True when `key` is a point on P-256. A key that is not must never reach ECDH: a point
// of another curve would leak bits of our private key.
bool IsOnP256(const PublicKey& key);

// `key` as an OpenSSL public key, for verifying signatures made with its private half;
// null when it is not a point on P-256.
PkeyHandle ImportP256PublicKey(const PublicKey& key);

// ECDH of `local` with `peer`; empty when either key cannot be used.
std::optional<SharedSecret> AgreeP256(const KeyPair& local, const PublicKey& peer);

}  // namespace velmor::crypto
