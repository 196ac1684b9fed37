#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace velmor {

// An encrypted, authenticated byte stream over one connected socket: a three-message
// P-256 key agreement, then AES-256-GCM records of at most 32768 plaintext bytes each.
// Records carry no message boundaries; readers reassemble by byte counts.
//
// Session code never holds a channel. The connection's owner does this:
//
//   SecureChannel channel;
//   if (!channel.Handshake(socket, /*initiator=*/true, "CLIENT")) {
//       close(socket);  // the handshake never closes the socket itself
//       return;
//   }
//   RegisterSecureChannel(socket, &channel);
//   ...  // every thread of the session: ChannelSendAll(socket, ...), ChannelRecvAll(socket, ...)
//   ...  // stop every thread that may use the socket
//   UnregisterSecureChannel(socket);
//   // destroy the channel, close the socket
//
// Threads: any number may send at once (each call's bytes arrive contiguously, never
// interleaved with another call's); exactly one thread receives.
class SecureChannel {
  public:
    SecureChannel();
    // Neither closes nor unregisters the socket.
    ~SecureChannel();
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;

    // Runs the handshake on `socket`: the dialling side as initiator, the accepting side
    // as responder. `label` names the connection in log lines ("CLIENT",
    // "viewer 10.0.0.5", ...). The whole handshake ends 15 seconds (steady clock) after
    // it began, however the peer spreads its bytes; the socket's own receive time-out
    // is left as it was. True when established.
    bool Handshake(int socket, bool initiator, std::string_view label);

    // Sends all `size` bytes. True at once for 0 bytes; false when not established or
    // when a send fails (bytes already sent stay sent).
    bool SendAll(const void* data, size_t size);
    // Receives exactly `size` bytes. False when not established, when the peer closes or
    // a record fails its checks; the connection is then unusable.
    bool RecvAll(void* buffer, size_t size);

    bool IsEstablished() const;
    // Whether the peer's first handshake message arrived: a failed handshake that never
    // heard from the peer met nobody at the other end.
    bool PeerAnswered() const;
    // The first 8 bytes of the peer's static key in lower-case hex, once established.
    std::string PeerFingerprint() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The process-wide map from socket to channel. Registering overwrites an earlier entry;
// socket -1 and null channels are ignored. The registry owns nothing: a channel must
// stay alive until it is unregistered and every thread using its socket has stopped.
void RegisterSecureChannel(int socket, SecureChannel* channel);
void UnregisterSecureChannel(int socket);
// The registered channel, or null.
SecureChannel* SecureChannelFor(int socket);

// Every session message goes through these two. They use the socket's registered
// channel; a socket without one is refused (false, logged) rather than used in clear.
bool ChannelSendAll(int socket, const void* data, size_t size);
bool ChannelRecvAll(int socket, void* buffer, size_t size);

}  // namespace velmor
