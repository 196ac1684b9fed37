/*
 * Runs the three-message key agreement as a small state machine. role_ and step_ together decide
 * what each WriteHandshakeMessage or ReadHandshakeMessage call builds or expects, and step_
 * advances only after a message is fully handled. Remote keys are checked to be on P-256 as they
 * arrive. The side handling message 3 (the initiator as it writes it, the responder as it reads
 * it) calls DeriveTransportKeys. That call mixes three ECDH results through HKDF into the send and
 * receive ciphers and sets the status to established, which Encrypt and Decrypt require. Secrets
 * are wiped with OPENSSL_cleanse once they are no longer needed.
 */
#include "foundation/crypto/noise_session.h"

#include <algorithm>
#include <array>

#include <openssl/crypto.h>

#include "base/formatting.h"
#include "base/logger.h"
#include "foundation/crypto/hkdf.h"
#include "foundation/crypto/protocol_constants.h"

namespace velmor::crypto {
namespace {

using common::ErrorCode;
using common::Result;

// 64 bytes, the size every public key takes inside a handshake message.
constexpr size_t kKeySize = sizeof(PublicKey);
constexpr char kNotEstablished[] = "Noise session not established";

// Reinterprets the text without copying, so the span is valid only while the text's storage lives.
std::span<const uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void Append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

template <size_t N>
void Wipe(std::array<uint8_t, N>& secret) {
    OPENSSL_cleanse(secret.data(), secret.size());
}

// Only the private half gets OPENSSL_cleanse; the public half is zeroed plainly.
void WipeKeyPair(KeyPair& pair) {
    Wipe(pair.privateKey);
    pair.publicKey.fill(0);
}

}  // namespace

// Wipes only the local key pairs. The remote keys and the ciphers are not cleared here.
NoiseSession::~NoiseSession() {
    WipeKeyPair(localStatic_);
    WipeKeyPair(localEphemeral_);
}

Result<void> NoiseSession::Initialize(NoiseRole role, const KeyPair& staticKey) {
    // Reset runs first so that status, step, remote keys and ciphers from a previous handshake
    // cannot carry into this one.
    Reset();
    WipeKeyPair(localStatic_);
    WipeKeyPair(localEphemeral_);
    role_ = role;
    localStatic_ = staticKey;
    // A failed Generate yields an all-zero pair. Initialize still succeeds, and the failure shows
    // up later when a key agreement with that pair fails.
    localEphemeral_ = KeyPair::Generate();
    status_ = NoiseStatus::kHandshaking;
    common::Logger::GetCoreLogger()->info(
        "NoiseSession initialized (Role: {}, Protocol: Noise_XX_P256_AESGCM)",
        role == NoiseRole::kInitiator ? "Initiator" : "Responder");
    return {};
}

void NoiseSession::Reset() {
    status_ = NoiseStatus::kNew;
    step_ = 0;
    remoteStatic_.fill(0);
    remoteEphemeral_.fill(0);
    sendCipher_.Clear();
    receiveCipher_.Clear();
}

// Marking the session failed makes both handshake methods refuse any further message. step_ keeps
// its value.
Result<void> NoiseSession::Fail(std::string_view message) {
    status_ = NoiseStatus::kFailed;
    return common::Fail(ErrorCode::kHandshakeFailed, message);
}

Result<void> NoiseSession::TakeRemoteKey(std::span<const uint8_t> bytes, PublicKey& key) {
    // Callers have already checked that bytes holds at least 64 bytes. A rejected key stays in the
    // member, but the session is then failed.
    std::copy_n(bytes.begin(), kKeySize, key.begin());
    if (!IsOnP256(key)) {
        return Fail("Peer public key is not a point on P-256");
    }
    return {};
}

Result<void> NoiseSession::WriteHandshakeMessage(std::span<const uint8_t> payload,
                                                 std::vector<uint8_t>& out) {
    out.clear();
    if (status_ != NoiseStatus::kHandshaking) {
        return common::Fail(ErrorCode::kNotInitialized, "Noise handshake not in progress");
    }
    // Step 0 sends the initiator's ephemeral key, and step 1 sends the responder's ephemeral then
    // static key. At step 2 the initiator already holds both remote keys, so it derives first. If
    // derivation fails, out stays empty and step_ stays 2.
    if (role_ == NoiseRole::kInitiator && step_ == 0) {
        Append(out, localEphemeral_.publicKey);
    } else if (role_ == NoiseRole::kResponder && step_ == 1) {
        Append(out, localEphemeral_.publicKey);
        Append(out, localStatic_.publicKey);
    } else if (role_ == NoiseRole::kInitiator && step_ == 2) {
        if (auto derived = DeriveTransportKeys(); !derived) {
            return derived;
        }
        Append(out, localStatic_.publicKey);
    } else {
        // A write out of turn, such as the responder at step 0, is refused here without marking
        // the session failed.
        return common::Fail(ErrorCode::kNotInitialized, "Unexpected WriteHandshakeMessage state");
    }
    // The payload is appended after the keys exactly as given; no cipher is applied to it.
    Append(out, payload);
    ++step_;
    return {};
}

Result<void> NoiseSession::ReadHandshakeMessage(std::span<const uint8_t> message,
                                                std::vector<uint8_t>& payload) {
    payload.clear();
    if (status_ != NoiseStatus::kHandshaking) {
        return common::Fail(ErrorCode::kNotInitialized, "Noise handshake not in progress");
    }
    // The number of leading key bytes; everything after them is returned as payload.
    size_t keysSize = 0;
    if (role_ == NoiseRole::kResponder && step_ == 0) {
        // The length is checked before TakeRemoteKey copies 64 bytes, so the copy never reads past
        // the message.
        if (message.size() < kKeySize) {
            return Fail("Msg 1 too short (need 64+ bytes)");
        }
        if (auto taken = TakeRemoteKey(message, remoteEphemeral_); !taken) {
            return taken;
        }
        keysSize = kKeySize;
    } else if (role_ == NoiseRole::kInitiator && step_ == 1) {
        if (message.size() < 2 * kKeySize) {
            return Fail("Msg 2 too short (need 128+ bytes)");
        }
        if (auto taken = TakeRemoteKey(message, remoteEphemeral_); !taken) {
            return taken;
        }
        // The static key follows the ephemeral one, at bytes 64 to 127 of message 2.
        if (auto taken = TakeRemoteKey(message.subspan(kKeySize), remoteStatic_); !taken) {
            return taken;
        }
        keysSize = 2 * kKeySize;
    } else if (role_ == NoiseRole::kResponder && step_ == 2) {
        if (message.size() < kKeySize) {
            return Fail(fmt::format("Msg 3 too short (need static key), size: {}", message.size()));
        }
        if (auto taken = TakeRemoteKey(message, remoteStatic_); !taken) {
            return taken;
        }
        // The initiator's static key is the last input the responder needs, so derivation runs
        // here. When it fails, payload stays empty.
        if (auto derived = DeriveTransportKeys(); !derived) {
            return derived;
        }
        keysSize = kKeySize;
    } else {
        // Same as in the write path: an out-of-turn read is refused without failing the session.
        return common::Fail(ErrorCode::kNotInitialized, "Unexpected ReadHandshakeMessage state");
    }
    Append(payload, message.subspan(keysSize));
    ++step_;
    return {};
}

Result<void> NoiseSession::DeriveTransportKeys() {
    const bool initiator = role_ == NoiseRole::kInitiator;
    // Both sides must compute the same three values. The third pairs the initiator's ephemeral key
    // with the responder's static key, seen from each end: the initiator uses its ephemeral with
    // the remote static, the responder its static with the remote ephemeral.
    std::array secrets{
        AgreeP256(localStatic_, remoteStatic_),
        AgreeP256(localEphemeral_, remoteEphemeral_),
        initiator ? AgreeP256(localEphemeral_, remoteStatic_)
                  : AgreeP256(localStatic_, remoteEphemeral_),
    };
    const auto salt = Sha256(AsBytes(kProtocolName));
    // Every present secret is still copied and wiped before the failure check, so after a partial
    // failure no secret remains outside ikm, and ikm is wiped too.
    const bool agreed = std::all_of(secrets.begin(), secrets.end(),
                                    [](const auto& secret) { return secret.has_value(); });
    // 96 bytes: the three 32-byte secrets concatenated in the order above, which must match on
    // both ends.
    std::array<uint8_t, 3 * sizeof(SharedSecret)> ikm{};
    auto next = ikm.begin();
    for (auto& secret : secrets) {
        if (secret) {
            next = std::copy(secret->begin(), secret->end(), next);
            Wipe(*secret);
        }
    }
    if (!agreed || !salt) {
        Wipe(ikm);
        return Fail("ECDH/HKDF derivation failed");
    }
    // The same salt and ikm with two different labels give one key per direction.
    auto initiatorToResponder = HkdfSha256(*salt, ikm, AsBytes(kInitiatorToResponderLabel));
    auto responderToInitiator = HkdfSha256(*salt, ikm, AsBytes(kResponderToInitiatorLabel));
    Wipe(ikm);
    if (!initiatorToResponder || !responderToInitiator) {
        return Fail("ECDH/HKDF derivation failed");
    }
    // The initiator sends with the I2R key and receives with R2I, and the responder does the
    // opposite. Each side's send key therefore matches the other side's receive key.
    sendCipher_.SetKey(initiator ? *initiatorToResponder : *responderToInitiator);
    receiveCipher_.SetKey(initiator ? *responderToInitiator : *initiatorToResponder);
    Wipe(*initiatorToResponder);
    Wipe(*responderToInitiator);
    // Established is set only after both ciphers hold keys.
    status_ = NoiseStatus::kEstablished;
    common::Logger::GetCoreLogger()->info("[SECURE] Transport keys derived ({}).",
                                          initiator ? "initiator" : "responder");
    return {};
}

Result<void> NoiseSession::Encrypt(std::span<const uint8_t> plaintext, std::vector<uint8_t>& out) {
    if (status_ != NoiseStatus::kEstablished) {
        out.clear();
        return common::Fail(ErrorCode::kNotInitialized, kNotEstablished);
    }
    // Empty associated data. The output is the ciphertext followed by its 16-byte tag.
    return sendCipher_.EncryptWithAd({}, plaintext, out);
}

Result<void> NoiseSession::Decrypt(std::span<const uint8_t> ciphertext, std::vector<uint8_t>& out) {
    if (status_ != NoiseStatus::kEstablished) {
        out.clear();
        return common::Fail(ErrorCode::kNotInitialized, kNotEstablished);
    }
    return receiveCipher_.DecryptWithAd({}, ciphertext, out);
}

// out must be exactly the ciphertext size minus the 16-byte tag. Unlike the vector overload, this
// one leaves out untouched when the session is not established.
Result<void> NoiseSession::Decrypt(std::span<const uint8_t> ciphertext, std::span<uint8_t> out) {
    if (status_ != NoiseStatus::kEstablished) {
        return common::Fail(ErrorCode::kNotInitialized, kNotEstablished);
    }
    return receiveCipher_.DecryptWithAd({}, ciphertext, out);
}

std::unique_ptr<NoiseSession> CreateNoiseSession() {
    return std::make_unique<NoiseSession>();
}

}  // namespace velmor::crypto
