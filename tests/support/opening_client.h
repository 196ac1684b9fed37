#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/crypto/secure_channel.h"

namespace velmor::test {

// Where a host listens, as a viewer reaches it.
struct HostTarget {
    std::string address;
    uint16_t port = 0;
};

// A viewer's opening of a connection to a real host, from a chosen source address:
// the encrypted handshake, the challenge, the secret and the verdict. Every wait is
// bounded (the hang limit unless LimitWaits says otherwise); closed with the object.
class OpeningClient {
  public:
    OpeningClient(const std::string& from, const HostTarget& target);
    ~OpeningClient();
    OpeningClient(const OpeningClient&) = delete;
    OpeningClient& operator=(const OpeningClient&) = delete;

    bool Connected() const { return socket_ >= 0; }
    int Socket() const { return socket_; }
    // Reads and writes fail after `limit` without progress.
    void LimitWaits(std::chrono::milliseconds limit);
    // The handshake as the viewer, then the host's challenge. `device` is the static key
    // proved in the handshake, the process's own when null.
    bool Open(const crypto::KeyPair* device = nullptr);
    // Sends the secret and reads the verdict: admitted or not, nothing when the host
    // closed without one.
    std::optional<bool> Present(const std::string& secret);
    // Bytes inside the encrypted channel.
    bool Send(const std::vector<uint8_t>& bytes);
    // Reads what the host sends until its first tile frame; false when the stream
    // ended or broke off first.
    bool ReceiveTileFrame();
    // True when the host has closed the connection; false when a wait ran out first.
    bool WaitForClose();

  private:
    int socket_ = -1;
    std::unique_ptr<SecureChannel> channel_;
};

}  // namespace velmor::test
