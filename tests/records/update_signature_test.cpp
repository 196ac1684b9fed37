/*
 * Tests the update-signature helpers: hex decoding, turning a raw 64-byte ECDSA signature (r then
 * s) into DER, the manifest text that gets signed, and verification against two public keys.
 * Signatures come from test::UpdateSigner, which makes a fresh P-256 key for each object, so
 * verification runs on real signatures. Each refused case changes one input of a triple that
 * verifies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "records/update_signature.h"
#include "tests/records/update_signer.h"

namespace velmor::update {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(UpdateSignatureTest, HexDecodesEitherCaseAndRefusesTheRest) {
    EXPECT_EQ(HexToBytes(""), Bytes{});
    EXPECT_EQ(HexToBytes("00ff7Fa0"), (Bytes{0x00, 0xFF, 0x7F, 0xA0}));
    for (const char* bad : {"0", "abc", "0g", "g0", " 0", "0x", "--"}) {
        EXPECT_FALSE(HexToBytes(bad)) << bad;
    }
}

// Each case sets r's first two bytes and s's first byte over a fill of 0x01. In "leading zeros
// dropped", r starts 00 00 01, so both zeros go and r is 30 bytes. In "zero then high bit", r
// starts 00 90, and the zero stays because 0x90 has its top bit set, so r keeps 32 bytes.
TEST(UpdateSignatureTest, RawSignaturesBecomeMinimalDerIntegers) {
    struct Case {
        const char* name;
        uint8_t rFirst, rSecond, sFirst;
        Bytes rInteger;  // the expected INTEGER encodings' first bytes
        size_t rLength, sLength;
    };
    // r = rFirst rSecond 01 01 ..., s = sFirst 01 01 ...
    const Case cases[] = {
        {"plain", 0x11, 0x01, 0x22, {0x02, 32, 0x11}, 32, 32},
        {"high bit gets a zero", 0x80, 0x01, 0xFF, {0x02, 33, 0x00, 0x80}, 33, 33},
        {"leading zeros dropped", 0x00, 0x00, 0x01, {0x02, 30, 0x01}, 30, 32},
        {"zero then high bit", 0x00, 0x90, 0x01, {0x02, 32, 0x00, 0x90}, 32, 32},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 64> raw{};
        raw.fill(0x01);
        raw[0] = c.rFirst;
        raw[1] = c.rSecond;
        raw[32] = c.sFirst;
        const Bytes der = RawEcdsaSigToDer(raw);
        ASSERT_GE(der.size(), 2u) << c.name;
        EXPECT_EQ(der[0], 0x30) << c.name;
        // A one-byte length is enough here: the longest case is 2 + 33 + 2 + 33 = 70 content
        // bytes, under 128.
        EXPECT_EQ(der[1], der.size() - 2) << c.name;
        EXPECT_TRUE(std::equal(c.rInteger.begin(), c.rInteger.end(), der.begin() + 2)) << c.name;
        EXPECT_EQ(der[3], c.rLength) << c.name;
        // s's tag follows 2 bytes of SEQUENCE header, 2 bytes of r's header and rLength bytes of
        // r.
        EXPECT_EQ(der[4 + c.rLength], 0x02) << c.name;
        EXPECT_EQ(der[5 + c.rLength], c.sLength) << c.name;
    }
    // A zero r and a zero s still take one 0x00 content byte each, since a DER INTEGER is never
    // empty.
    std::array<uint8_t, 64> zero{};
    EXPECT_EQ(RawEcdsaSigToDer(zero), (Bytes{0x30, 6, 0x02, 1, 0x00, 0x02, 1, 0x00}));
}

TEST(UpdateSignatureTest, ManifestIsVersionBuildAndHashJoinedByBars) {
    EXPECT_EQ(UpdateManifest("1.2", 600, "h"), "1.2|600|h");
    EXPECT_EQ(UpdateManifest("", 0, ""), "|0|");
}

TEST(UpdateSignatureTest, AcceptsASignatureUnderEitherKey) {
    test::UpdateSigner first;
    test::UpdateSigner second;
    test::UpdateSigner stranger;
    const std::array<std::string, 2> keys = {first.PublicKeyHex(), second.PublicKeyHex()};
    const std::string manifest = UpdateManifest("2.0", 600, std::string(64, 'a'));

    EXPECT_TRUE(VerifyUpdateManifest(manifest, first.SignHex(manifest), keys));
    EXPECT_TRUE(VerifyUpdateManifest(manifest, second.SignHex(manifest), keys));
    std::string upper = second.SignHex(manifest);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_TRUE(VerifyUpdateManifest(manifest, upper, keys));

    const std::string good = first.SignHex(manifest);
    struct Case {
        const char* name;
        std::string manifest;
        std::string signature;
        std::array<std::string, 2> keys;
    };
    // Starting from the verified triple: another key's signature, build 601 in place of 600, one
    // hex digit short, empty, non-hex, the second key missing its first two digits, or both keys
    // replaced by a fixed digit string.
    const Case refused[] = {
        {"another signer", manifest, stranger.SignHex(manifest), keys},
        {"another manifest", UpdateManifest("2.0", 601, std::string(64, 'a')), good, keys},
        {"127 digits", manifest, good.substr(0, 127), keys},
        {"no signature", manifest, "", keys},
        {"not hexadecimal", manifest, std::string(128, 'z'), keys},
        {"a key too short", manifest, good, {keys[0], keys[1].substr(2)}},
        {"a key off the curve", manifest, good, {std::string(128, '1'), std::string(128, '1')}},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(VerifyUpdateManifest(c.manifest, c.signature, c.keys)) << c.name;
    }
}

}  // namespace
}  // namespace velmor::update
