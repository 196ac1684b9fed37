/*
 * Checks the Noise XX handshake over P-256 with AES-GCM. The transport keys are recomputed
 * independently with OpenSSL point arithmetic and HKDF and compared with the session's own.
 * Further tests check the byte layout of each of the three handshake messages and the length and
 * curve checks that fail a session. They also cover calls made out of turn, a derivation failure,
 * Reset, and the process-wide static key. ReaderAwaiting brings two sessions to the moment just
 * before a given message. Each failure case can then damage a genuine message written by the right
 * peer.
 */
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/crypto/noise_session.h"
#include "foundation/crypto/protocol_constants.h"
#include "foundation/crypto/static_key.h"
#include "tests/foundation/crypto/session_pair.h"
#include "tests/support/log_file_capture.h"

namespace velmor::crypto {
namespace {

using common::ErrorCode;
using test::EstablishInMemory;
using Bytes = std::vector<uint8_t>;

// --- Reference key schedule, computed with OpenSSL's own EC point arithmetic and HKDF
// rather than the code under test.

struct EcGroup {
    // Owns the P-256 group for the length of one helper call and frees it on every return path.
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    ~EcGroup() { EC_GROUP_free(group); }
};

// The public point d*P (P = the generator when `point` is null), 64 bytes X then Y.
PublicKey Multiply(const PrivateKey& scalar, const PublicKey* point) {
    // Keys travel as X then Y (64 bytes), while OpenSSL wants the 65-byte uncompressed form, so
    // 0x04 is put in front on the way in and dropped on the way out.
    EcGroup g;
    BIGNUM* d = BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr);
    EC_POINT* base = nullptr;
    if (point != nullptr) {
        std::array<uint8_t, 65> encoded{0x04};
        std::copy(point->begin(), point->end(), encoded.begin() + 1);
        base = EC_POINT_new(g.group);
        EXPECT_EQ(EC_POINT_oct2point(g.group, base, encoded.data(), encoded.size(), nullptr), 1);
    }
    EC_POINT* result = EC_POINT_new(g.group);
    // EC_POINT_mul computes n*G + m*Q. Putting d in the generator slot when `point` is null, and
    // in the point slot otherwise, selects d*G or d*Q.
    EXPECT_EQ(
        EC_POINT_mul(g.group, result, point ? nullptr : d, base, point ? d : nullptr, nullptr), 1);
    std::array<uint8_t, 65> encoded{};
    EXPECT_EQ(EC_POINT_point2oct(g.group, result, POINT_CONVERSION_UNCOMPRESSED, encoded.data(),
                                 encoded.size(), nullptr),
              encoded.size());
    EC_POINT_free(result);
    EC_POINT_free(base);
    BN_free(d);
    PublicKey out{};
    std::copy(encoded.begin() + 1, encoded.end(), out.begin());
    return out;
}

// The ECDH secret is the X coordinate of local*peer, which is the first x.size() bytes of the
// 64-byte point.
SharedSecret ReferenceEcdh(const PrivateKey& local, const PublicKey& peer) {
    const PublicKey shared = Multiply(local, &peer);
    SharedSecret x{};
    std::copy_n(shared.begin(), x.size(), x.begin());
    return x;
}

// Repeatable keys: byte i is seed + 7*i, wrapping modulo 256. With seed 0x11 the key starts 0x11,
// 0x18, 0x1F. The public key is the private key times the generator.
KeyPair FixedKeyPair(uint8_t seed) {
    KeyPair pair;
    for (size_t i = 0; i < pair.privateKey.size(); ++i) {
        pair.privateKey[i] = static_cast<uint8_t>(seed + 7 * i);
    }
    pair.privateKey[0] &= 0x7F;  // well below the group order
    pair.publicKey = Multiply(pair.privateKey, nullptr);
    return pair;
}

// HKDF-SHA256 whose salt is the SHA-256 hash of kProtocolName and whose info is the direction
// label. It yields one 32-byte transport key.
CipherKey ReferenceHkdf(const Bytes& ikm, std::string_view info) {
    std::array<uint8_t, 32> salt{};
    unsigned int saltSize = 0;
    EXPECT_EQ(EVP_Digest(kProtocolName.data(), kProtocolName.size(), salt.data(), &saltSize,
                         EVP_sha256(), nullptr),
              1);
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    // A writable array, because OSSL_PARAM_construct_utf8_string takes a non-const char*. A length
    // of 0 lets OpenSSL measure the string.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()),
                                          ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                          info.size()),
        OSSL_PARAM_construct_end(),
    };
    CipherKey key{};
    EXPECT_EQ(EVP_KDF_derive(context, key.data(), key.size(), params), 1);
    EVP_KDF_CTX_free(context);
    EVP_KDF_free(kdf);
    return key;
}

// Fixed key pairs make the static-key secret repeatable, and the ephemeral keys are read back from
// the sessions. The two direction keys must differ, and each side's send key must be the other
// side's receive key.
TEST(NoiseSessionTest, TransportKeysMatchIndependentKeySchedule) {
    const KeyPair initiatorStatic = FixedKeyPair(0x11);
    const KeyPair responderStatic = FixedKeyPair(0x42);
    auto pair = EstablishInMemory(initiatorStatic, responderStatic);
    const NoiseSession& initiator = *pair.initiator;
    const NoiseSession& responder = *pair.responder;
    ASSERT_EQ(initiator.RemoteStaticKey(), responderStatic.publicKey);
    ASSERT_EQ(responder.RemoteStaticKey(), initiatorStatic.publicKey);

    Bytes ikm;
    // The input keying material joins three ECDH results in this order: static with static,
    // ephemeral with ephemeral, then the initiator's ephemeral with the responder's static. Any
    // other order gives different keys.
    for (const SharedSecret& secret : {
             ReferenceEcdh(initiatorStatic.privateKey, responderStatic.publicKey),
             ReferenceEcdh(initiator.LocalEphemeralKey().privateKey,
                           responder.LocalEphemeralKey().publicKey),
             ReferenceEcdh(initiator.LocalEphemeralKey().privateKey, responderStatic.publicKey),
         }) {
        ikm.insert(ikm.end(), secret.begin(), secret.end());
    }
    const CipherKey initiatorToResponder = ReferenceHkdf(ikm, kInitiatorToResponderLabel);
    const CipherKey responderToInitiator = ReferenceHkdf(ikm, kResponderToInitiatorLabel);
    ASSERT_NE(initiatorToResponder, responderToInitiator);

    EXPECT_EQ(initiator.SendCipher().Key(), initiatorToResponder);
    EXPECT_EQ(initiator.ReceiveCipher().Key(), responderToInitiator);
    EXPECT_EQ(responder.SendCipher().Key(), responderToInitiator);
    EXPECT_EQ(responder.ReceiveCipher().Key(), initiatorToResponder);
}

// Message 1 is the initiator's ephemeral public key alone, and message 2 is the responder's
// ephemeral key followed by its static key. Message 3 is the initiator's static key. Writing
// message 3 establishes the initiator, and reading it establishes the responder. Step counts the
// handshake messages handled, so it ends at 3 on both sides.
TEST(NoiseSessionTest, HandshakeMessagesCarryTheKeysInOrder) {
    velmor::test::LogFileCapture log;
    const KeyPair initiatorStatic = KeyPair::Generate();
    const KeyPair responderStatic = KeyPair::Generate();
    NoiseSession initiator, responder;
    ASSERT_TRUE(initiator.Initialize(NoiseRole::kInitiator, initiatorStatic));
    ASSERT_TRUE(responder.Initialize(NoiseRole::kResponder, responderStatic));
    Bytes message, payload;

    ASSERT_TRUE(initiator.WriteHandshakeMessage({}, message));
    EXPECT_EQ(message, Bytes(initiator.LocalEphemeralKey().publicKey.begin(),
                             initiator.LocalEphemeralKey().publicKey.end()));
    ASSERT_TRUE(responder.ReadHandshakeMessage(message, payload));

    ASSERT_TRUE(responder.WriteHandshakeMessage({}, message));
    Bytes expected(responder.LocalEphemeralKey().publicKey.begin(),
                   responder.LocalEphemeralKey().publicKey.end());
    expected.insert(expected.end(), responderStatic.publicKey.begin(),
                    responderStatic.publicKey.end());
    EXPECT_EQ(message, expected);
    ASSERT_TRUE(initiator.ReadHandshakeMessage(message, payload));

    ASSERT_TRUE(initiator.WriteHandshakeMessage({}, message));
    EXPECT_EQ(message, Bytes(initiatorStatic.publicKey.begin(), initiatorStatic.publicKey.end()));
    EXPECT_EQ(initiator.Status(), NoiseStatus::kEstablished);
    EXPECT_EQ(responder.Status(), NoiseStatus::kHandshaking);
    ASSERT_TRUE(responder.ReadHandshakeMessage(message, payload));
    EXPECT_EQ(responder.Status(), NoiseStatus::kEstablished);
    EXPECT_EQ(initiator.Step(), 3);
    EXPECT_EQ(responder.Step(), 3);

    // Each direction works, each with its own key.
    Bytes sealed, opened;
    ASSERT_TRUE(initiator.Encrypt(Bytes{1, 2, 3}, sealed));
    ASSERT_TRUE(responder.Decrypt(sealed, opened));
    EXPECT_EQ(opened, (Bytes{1, 2, 3}));
    ASSERT_TRUE(responder.Encrypt(Bytes{4}, sealed));
    ASSERT_TRUE(initiator.Decrypt(sealed, opened));
    EXPECT_EQ(opened, Bytes{4});

    // Each line must appear exactly once, so each side initializes once and derives its transport
    // keys once.
    const std::string lines = log.Finish();
    for (const char* line : {
             "NoiseSession initialized (Role: Initiator, Protocol: Noise_XX_P256_AESGCM)",
             "NoiseSession initialized (Role: Responder, Protocol: Noise_XX_P256_AESGCM)",
             "[SECURE] Transport keys derived (initiator).",
             "[SECURE] Transport keys derived (responder).",
         }) {
        EXPECT_EQ(velmor::test::CountOf(lines, line), 1u) << line;
    }
}

// A session about to read handshake message `number` (1 to 3), and the peer that can
// write it.
struct Reader {
    std::unique_ptr<NoiseSession> session = CreateNoiseSession();
    std::unique_ptr<NoiseSession> peer = CreateNoiseSession();
};

// Only message 2 is read by the initiator, so the reader takes that role just for number 2.
// Nothing is exchanged before message 1; message 1 is exchanged before message 2, and messages 1
// and 2 before message 3.
Reader ReaderAwaiting(int number) {
    Reader r;
    const bool readerInitiates = number == 2;
    EXPECT_TRUE(r.session->Initialize(
        readerInitiates ? NoiseRole::kInitiator : NoiseRole::kResponder, KeyPair::Generate()));
    EXPECT_TRUE(r.peer->Initialize(readerInitiates ? NoiseRole::kResponder : NoiseRole::kInitiator,
                                   KeyPair::Generate()));
    NoiseSession& initiator = readerInitiates ? *r.session : *r.peer;
    NoiseSession& responder = readerInitiates ? *r.peer : *r.session;
    Bytes message, payload;
    if (number >= 2) {
        EXPECT_TRUE(initiator.WriteHandshakeMessage({}, message));
        EXPECT_TRUE(responder.ReadHandshakeMessage(message, payload));
    }
    if (number == 3) {
        EXPECT_TRUE(responder.WriteHandshakeMessage({}, message));
        EXPECT_TRUE(initiator.ReadHandshakeMessage(message, payload));
    }
    return r;
}

// The minimums are 64 bytes for messages 1 and 3 (one key) and 128 for message 2 (two keys). Only
// the message 3 error reports the size received.
TEST(NoiseSessionTest, ShortMessageFailsSession) {
    const struct {
        int number;
        size_t size;
        const char* message;
    } cases[] = {
        {1, 0, "Msg 1 too short (need 64+ bytes)"},
        {1, 63, "Msg 1 too short (need 64+ bytes)"},
        {2, 64, "Msg 2 too short (need 128+ bytes)"},
        {2, 127, "Msg 2 too short (need 128+ bytes)"},
        {3, 10, "Msg 3 too short (need static key), size: 10"},
        {3, 63, "Msg 3 too short (need static key), size: 63"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Reader r = ReaderAwaiting(c.number);
        // A genuine message cut short, so only its length is wrong.
        Bytes message;
        // The peer writes a genuine message, which is then cut to the case's size.
        ASSERT_TRUE(r.peer->WriteHandshakeMessage({}, message));
        message.resize(c.size);
        Bytes payload = {1};
        auto read = r.session->ReadHandshakeMessage(message, payload);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, ErrorCode::kHandshakeFailed);
        EXPECT_EQ(read.error().message, c.message);
        // The payload is cleared on failure, even though it started out non-empty.
        EXPECT_TRUE(payload.empty());
        EXPECT_EQ(r.session->Status(), NoiseStatus::kFailed);

        // Once failed, the session is no longer handshaking, so a second read is refused as not
        // initialized and the status stays failed.
        auto again = r.session->ReadHandshakeMessage(message, payload);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().code, ErrorCode::kNotInitialized);
        EXPECT_EQ(again.error().message, "Noise handshake not in progress");
        EXPECT_EQ(r.session->Status(), NoiseStatus::kFailed);
    }
}

// Bytes after the keys come back as the payload. For example, message 2 with this ten-byte payload
// is 128 + 10 = 138 bytes, and messages 1 and 3 are 64 + 10 = 74.
TEST(NoiseSessionTest, PayloadAfterKeysComesBack) {
    const Bytes extra = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    for (int number = 1; number <= 3; ++number) {
        SCOPED_TRACE(number);
        Reader r = ReaderAwaiting(number);
        Bytes message, payload;
        ASSERT_TRUE(r.peer->WriteHandshakeMessage(extra, message));
        EXPECT_EQ(message.size(), (number == 2 ? 128u : 64u) + extra.size());
        ASSERT_TRUE(r.session->ReadHandshakeMessage(message, payload));
        EXPECT_EQ(payload, extra);
        EXPECT_EQ(r.session->Step(), number);
    }
}

TEST(NoiseSessionTest, KeyThatIsNotOnTheCurveIsRefused) {
    PublicKey zero{};
    PublicKey allOnes;
    allOnes.fill(0xFF);
    PublicKey offByOne = KeyPair::Generate().publicKey;
    offByOne.back() ^= 0x01;  // same X, a Y that does not solve the curve equation

    // Message 2 carries two keys, the ephemeral at offset 0 and the static at 64, so both are
    // damaged in turn.
    for (const PublicKey& bad : {zero, allOnes, offByOne}) {
        // (message number, offset of the bad key inside it)
        for (const auto& [number, offset] :
             std::initializer_list<std::pair<int, size_t>>{{1, 0}, {2, 0}, {2, 64}, {3, 0}}) {
            SCOPED_TRACE(testing::Message() << "message " << number << " offset " << offset);
            Reader r = ReaderAwaiting(number);
            Bytes message, payload;
            ASSERT_TRUE(r.peer->WriteHandshakeMessage({}, message));
            // Overwrites the 64 bytes of one key, leaving the rest of the genuine message intact.
            std::copy(bad.begin(), bad.end(), message.begin() + static_cast<ptrdiff_t>(offset));
            auto read = r.session->ReadHandshakeMessage(message, payload);
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().code, ErrorCode::kHandshakeFailed);
            EXPECT_EQ(read.error().message, "Peer public key is not a point on P-256");
            EXPECT_EQ(r.session->Status(), NoiseStatus::kFailed);
            // The session fails before any key derivation, so the receive cipher never gets a key.
            EXPECT_FALSE(r.session->ReceiveCipher().HasKey());
        }
    }
}

// A call out of turn fails without changing the status. A fresh session stays new; a started
// initiator can neither read first nor write message 1 twice, and stays at step 1. A refused write
// also clears its output.
TEST(NoiseSessionTest, CallsOutOfTurnLeaveStatusAlone) {
    NoiseSession fresh;
    Bytes out;
    auto notStarted = fresh.WriteHandshakeMessage({}, out);
    ASSERT_FALSE(notStarted);
    EXPECT_EQ(notStarted.error().code, ErrorCode::kNotInitialized);
    EXPECT_EQ(notStarted.error().message, "Noise handshake not in progress");
    EXPECT_EQ(fresh.Status(), NoiseStatus::kNew);

    NoiseSession initiator;
    ASSERT_TRUE(initiator.Initialize(NoiseRole::kInitiator, KeyPair::Generate()));
    auto readFirst = initiator.ReadHandshakeMessage(Bytes(128), out);
    ASSERT_FALSE(readFirst);
    EXPECT_EQ(readFirst.error().message, "Unexpected ReadHandshakeMessage state");
    ASSERT_TRUE(initiator.WriteHandshakeMessage({}, out));
    auto writeTwice = initiator.WriteHandshakeMessage({}, out);
    ASSERT_FALSE(writeTwice);
    EXPECT_EQ(writeTwice.error().code, ErrorCode::kNotInitialized);
    EXPECT_EQ(writeTwice.error().message, "Unexpected WriteHandshakeMessage state");
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(initiator.Status(), NoiseStatus::kHandshaking);
    EXPECT_EQ(initiator.Step(), 1);

    using Transport = common::Result<void> (NoiseSession::*)(std::span<const uint8_t>, Bytes&);
    for (Transport call : {&NoiseSession::Encrypt, &NoiseSession::Decrypt}) {
        auto early = (initiator.*call)(Bytes(32), out);
        ASSERT_FALSE(early);
        EXPECT_EQ(early.error().code, ErrorCode::kNotInitialized);
        EXPECT_EQ(early.error().message, "Noise session not established");
    }
}

// A default-constructed key pair still gets the initiator through messages 1 and 2, as asserted
// here. The failure shows only when message 3 is written and the transport keys are derived.
TEST(NoiseSessionTest, UnusableStaticKeyFailsDerivation) {
    NoiseSession initiator, responder;
    ASSERT_TRUE(initiator.Initialize(NoiseRole::kInitiator, KeyPair{}));
    ASSERT_TRUE(responder.Initialize(NoiseRole::kResponder, KeyPair::Generate()));
    Bytes message, payload;
    ASSERT_TRUE(initiator.WriteHandshakeMessage({}, message));
    ASSERT_TRUE(responder.ReadHandshakeMessage(message, payload));
    ASSERT_TRUE(responder.WriteHandshakeMessage({}, message));
    ASSERT_TRUE(initiator.ReadHandshakeMessage(message, payload));

    auto derived = initiator.WriteHandshakeMessage({}, message);
    ASSERT_FALSE(derived);
    EXPECT_EQ(derived.error().code, ErrorCode::kHandshakeFailed);
    EXPECT_EQ(derived.error().message, "ECDH/HKDF derivation failed");
    // On a derivation failure the output is cleared, the session fails, and the send cipher gets
    // no key.
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(initiator.Status(), NoiseStatus::kFailed);
    EXPECT_FALSE(initiator.SendCipher().HasKey());
}

// Reset returns the session to new at step 0 but keeps its role and its static and ephemeral key
// pairs. It forgets both remote keys and both transport ciphers.
TEST(NoiseSessionTest, ResetKeepsRoleAndLocalKeys) {
    auto pair = EstablishInMemory();
    NoiseSession& responder = *pair.responder;
    const KeyPair staticKey = responder.LocalStaticKey();
    const KeyPair ephemeralKey = responder.LocalEphemeralKey();
    responder.Reset();
    EXPECT_EQ(responder.Role(), NoiseRole::kResponder);
    EXPECT_EQ(responder.Status(), NoiseStatus::kNew);
    EXPECT_EQ(responder.Step(), 0);
    EXPECT_EQ(responder.LocalStaticKey().publicKey, staticKey.publicKey);
    EXPECT_EQ(responder.LocalEphemeralKey().privateKey, ephemeralKey.privateKey);
    EXPECT_EQ(responder.RemoteStaticKey(), PublicKey{});
    EXPECT_EQ(responder.RemoteEphemeralKey(), PublicKey{});
    EXPECT_FALSE(responder.SendCipher().HasKey());
    EXPECT_FALSE(responder.ReceiveCipher().HasKey());
}

// LocalStaticKey returns the same object on every call. Its public key lies on the curve and
// equals its private key times the generator, by the reference arithmetic above.
TEST(StaticKeyTest, OneUsableKeyPerProcess) {
    const KeyPair& key = LocalStaticKey();
    EXPECT_EQ(&key, &LocalStaticKey());
    EXPECT_TRUE(IsOnP256(key.publicKey));
    EXPECT_EQ(Multiply(key.privateKey, nullptr), key.publicKey);
}

}  // namespace
}  // namespace velmor::crypto
