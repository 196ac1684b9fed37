/*
 * Checks that an update's manifest text was signed, with ECDSA P-256, by either of two configured
 * public keys. VerifyUpdateManifest decodes both keys and the signature from hexadecimal and turns
 * the raw r-then-s signature into DER with RawEcdsaSigToDer. It then hashes the manifest with
 * SHA-256 and tries each key in turn through VerifyDigestAgainstKey, which hands key, digest and
 * DER signature to OpenSSL. UpdateManifest builds the signed text, so signer and verifier must
 * join the same three fields in the same order.
 */
#include "records/update_signature.h"

#include <algorithm>

#include <openssl/evp.h>

#include "foundation/crypto/hkdf.h"
#include "foundation/crypto/key_pair.h"

namespace velmor::update {
namespace {

// r then s, 32 bytes each.
constexpr size_t kRawSignatureBytes = 64;
// X then Y, 32 bytes each.
constexpr size_t kKeyBytes = 64;

// -1 marks a non-hexadecimal character, and HexToBytes then refuses the whole text.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// One half of a raw signature as a minimal DER INTEGER: leading zeros dropped (one kept
// for zero), and a zero put back in front of a high bit so the number stays positive.
void AppendDerInteger(std::vector<uint8_t>& out, std::span<const uint8_t> half) {
    // The search stops one byte short of the end, so an all-zero half keeps its last byte: 32 zero
    // bytes give the single digit 00. Example: 00 85 ... keeps 85 onward and then gets a 00 in
    // front, because a set high bit would make the INTEGER negative.
    const auto first = std::find_if(half.begin(), half.end() - 1, [](uint8_t b) { return b != 0; });
    std::vector<uint8_t> digits(first, half.end());
    if (digits.front() >= 0x80) {
        digits.insert(digits.begin(), 0x00);
    }
    out.push_back(0x02);
    // At most 33 digits (32 plus the sign byte) means the length is below 128, so DER's one-byte
    // short length form fits.
    out.push_back(static_cast<uint8_t>(digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
}

}  // namespace

std::optional<std::vector<uint8_t>> HexToBytes(std::string_view text) {
    // Odd lengths are refused here, so text[i + 1] in the loop never reads past the end.
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // Example: "a5" gives 10 << 4 | 5 = 0xA5.
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::vector<uint8_t> RawEcdsaSigToDer(std::span<const uint8_t, 64> raw) {
    std::vector<uint8_t> integers;
    AppendDerInteger(integers, raw.first<32>());
    AppendDerInteger(integers, raw.last<32>());
    std::vector<uint8_t> der(2 + integers.size());
    der[0] = 0x30;
    // Each INTEGER is at most 35 bytes (tag, length and 33 digits), so the SEQUENCE body is at
    // most 70 bytes and also fits the short length form.
    der[1] = static_cast<uint8_t>(integers.size());
    std::copy(integers.begin(), integers.end(), der.begin() + 2);
    return der;
}

bool VerifyDigestAgainstKey(std::span<const uint8_t> key, std::span<const uint8_t, 32> digest,
                            std::span<const uint8_t> derSignature) {
    if (key.size() != kKeyBytes) {
        return false;
    }
    crypto::PublicKey point{};
    // The size check above guarantees exactly 64 bytes are copied into the point.
    std::copy(key.begin(), key.end(), point.begin());
    const crypto::PkeyHandle publicKey = crypto::ImportP256PublicKey(point);
    // An import failure, such as a point off the curve, counts as a signature that does not
    // verify.
    if (!publicKey) {
        return false;
    }
    const crypto::PkeyContextHandle context(
        EVP_PKEY_CTX_new_from_pkey(nullptr, publicKey.get(), nullptr));
    // The digest is already the SHA-256 of the manifest, so EVP_PKEY_verify checks the signature
    // over those 32 bytes. A failure at any step, or a bad signature, gives false.
    return context && EVP_PKEY_verify_init(context.get()) == 1 &&
           EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) == 1 &&
           EVP_PKEY_verify(context.get(), derSignature.data(), derSignature.size(), digest.data(),
                           digest.size()) == 1;
}

std::string UpdateManifest(std::string_view version, uint32_t buildNumber,
                           std::string_view packageHash) {
    // Example: version "2.50.21", build 521 and hash h give "2.50.21|521|h".
    return std::string(version) + "|" + std::to_string(buildNumber) + "|" +
           std::string(packageHash);
}

bool VerifyUpdateManifest(std::string_view manifest, std::string_view signatureHex,
                          const std::array<std::string, 2>& keysHex) {
    // Both keys must decode to 64 bytes even though one key alone could verify, so an unusable
    // second key fails the whole check.
    const auto first = HexToBytes(keysHex[0]);
    const auto second = HexToBytes(keysHex[1]);
    const auto raw = HexToBytes(signatureHex);
    if (!first || first->size() != kKeyBytes || !second || second->size() != kKeyBytes || !raw ||
        raw->size() != kRawSignatureBytes) {
        return false;
    }
    // raw holds exactly 64 bytes here, as checked above, which matches the fixed-extent span.
    const std::vector<uint8_t> der =
        RawEcdsaSigToDer(std::span<const uint8_t, 64>(raw->data(), 64));
    const auto digest = crypto::Sha256(
        std::span(reinterpret_cast<const uint8_t*>(manifest.data()), manifest.size()));
    if (!digest) {
        return false;
    }
    // A signature under the first key or under the second is accepted; the second is tried only
    // when the first fails.
    return VerifyDigestAgainstKey(*first, *digest, der) ||
           VerifyDigestAgainstKey(*second, *digest, der);
}

}  // namespace velmor::update
