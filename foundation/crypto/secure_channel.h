#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/crypto/key_pair.h"

namespace velmor {

// An encrypted, authenticated byte stream over one connected socket: a three-message
// P-256 key agreement, then AES-256-GCM records of at most 32768 plaintext bytes each.
// Records carry no message boundaries; readers reassemble by byte counts.
//
// The connection that made the socket owns its channel and hands it to the session's
// sender and reader (protocol/session_channel_io.h); the handshake never closes the
// socket itself, and the channel must outlive every thread that uses it.
//
// Threads: any number may send at once (each call's bytes arrive contiguously, never
// interleaved with another call's); exactly one thread receives.
class SecureChannel {
  public:
    SecureChannel();
    // Does not close the socket.
    ~SecureChannel();
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;

    // Runs the handshake on `socket`: the dialling side as initiator, the accepting side
    // as responder. `label` names the connection in log lines ("CLIENT",
    // "viewer 10.0.0.5", ...). The whole handshake ends 15 seconds (steady clock) after
    // it began, however the peer spreads its bytes; the socket's own receive time-out
    // is left as it was. True when established.
    bool Handshake(int socket, bool initiator, std::string_view label);
    // The same proving `staticKey` instead of the process's own: one process playing
    // several devices (the hostile run, tests).
    bool Handshake(int socket, bool initiator, std::string_view label,
                   const crypto::KeyPair& staticKey);

    // Sends all `size` bytes. True at once for 0 bytes; false when not established or
    // when a send fails (bytes already sent stay sent).
    bool SendAll(const void* data, size_t size);
    // The same, given up (false) when the steady clock (platform::SteadyNowNs) reaches
    // `deadlineNs` while the peer is not taking bytes; the channel is then unusable.
    bool SendAllBefore(const void* data, size_t size, int64_t deadlineNs);
    // Receives exactly `size` bytes. False when not established, when the peer closes or
    // a record fails its checks; the connection is then unusable.
    bool RecvAll(void* buffer, size_t size);

    bool IsEstablished() const;
    // Whether the peer's first handshake message arrived: a failed handshake that never
    // heard from the peer met nobody at the other end.
    bool PeerAnswered() const;
    // The first 8 bytes of the peer's static key in lower-case hex, once established.
    std::string PeerFingerprint() const;
    // The peer's whole static public key once established, zeros before. The key agreement mixes
    // the two static keys' own agreement, so a peer cannot present another device's key without its
    // private half.
    const crypto::PublicKey& PeerStaticKey() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmor
