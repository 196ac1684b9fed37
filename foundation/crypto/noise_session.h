#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"
#include "foundation/crypto/cipher_state.h"
#include "foundation/crypto/key_pair.h"

namespace velmor::crypto {

enum class NoiseRole : uint8_t { kInitiator = 0, kResponder = 1 };

enum class NoiseStatus : uint8_t { kNew = 0, kHandshaking = 1, kEstablished = 2, kFailed = 3 };

// One three-message key agreement over P-256 and the two transport ciphers it yields.
//
//   message 1, initiator -> responder: initiator ephemeral public key (64 bytes)
//   message 2, responder -> initiator: responder ephemeral, then static public key (128)
//   message 3, initiator -> responder: initiator static public key (64)
//
// Any message may carry a payload after its keys; readers hand it back. After message 3
// both ends mix three ECDH results (static-static, ephemeral-ephemeral, initiator
// ephemeral with responder static) through HKDF-SHA256 into one AES-256-GCM key per
// direction. Static keys travel in clear and are not checked against anything.
//
// Messages are parsed from byte spans; moving them over a socket is the caller's job.
class NoiseSession {
  public:
    ~NoiseSession();

    // Starts a handshake in `role` with `staticKey` and a fresh ephemeral key,
    // discarding everything from before. Cannot fail.
    common::Result<void> Initialize(NoiseRole role, const KeyPair& staticKey);
    // Clears status, step, the remote keys and both ciphers; keeps role and local keys.
    void Reset();

    // The next handshake message this end sends, with `payload` after its keys. `out` is
    // emptied first.
    common::Result<void> WriteHandshakeMessage(std::span<const uint8_t> payload,
                                               std::vector<uint8_t>& out);
    // Takes the next handshake message from the peer; what follows its keys goes to
    // `payload`, which is emptied first. A message too short for its keys, or a key that
    // is not a point on P-256, fails the session.
    common::Result<void> ReadHandshakeMessage(std::span<const uint8_t> message,
                                              std::vector<uint8_t>& payload);

    // Transport messages, once established: ciphertext with its 16-byte tag.
    common::Result<void> Encrypt(std::span<const uint8_t> plaintext, std::vector<uint8_t>& out);
    common::Result<void> Decrypt(std::span<const uint8_t> ciphertext, std::vector<uint8_t>& out);
    // Decrypts into memory the caller owns, exactly the plaintext's size.
    common::Result<void> Decrypt(std::span<const uint8_t> ciphertext, std::span<uint8_t> out);

    NoiseRole Role() const { return role_; }
    NoiseStatus Status() const { return status_; }
    // How many handshake messages this end has written or read, 0 to 3.
    uint8_t Step() const { return step_; }
    const KeyPair& LocalStaticKey() const { return localStatic_; }
    const KeyPair& LocalEphemeralKey() const { return localEphemeral_; }
    const PublicKey& RemoteStaticKey() const { return remoteStatic_; }
    const PublicKey& RemoteEphemeralKey() const { return remoteEphemeral_; }
    const CipherState& SendCipher() const { return sendCipher_; }
    const CipherState& ReceiveCipher() const { return receiveCipher_; }

  private:
    common::Result<void> Fail(std::string_view message);
    common::Result<void> TakeRemoteKey(std::span<const uint8_t> bytes, PublicKey& key);
    common::Result<void> DeriveTransportKeys();

    NoiseRole role_ = NoiseRole::kInitiator;
    NoiseStatus status_ = NoiseStatus::kNew;
    uint8_t step_ = 0;
    PublicKey remoteStatic_{};
    KeyPair localStatic_;
    KeyPair localEphemeral_;
    PublicKey remoteEphemeral_{};
    CipherState sendCipher_;
    CipherState receiveCipher_;
};

std::unique_ptr<NoiseSession> CreateNoiseSession();

}  // namespace velmor::crypto
