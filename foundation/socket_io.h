#pragma once

#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <span>

#include "foundation/byte_source.h"

namespace velmor {

// Plain socket I/O, no encryption. Session messages go through a connection's encrypted
// channel; these are for the channel itself and for bytes that are meant to
// travel in clear before a handshake.

// Sends all of `head` then all of `body`, in as few system calls as the socket allows.
// False at the first send that fails; bytes already sent stay sent. A peer that has
// closed gives false (EPIPE), never SIGPIPE.
bool SocketSendAll(int socket, std::span<const uint8_t> head, std::span<const uint8_t> body = {});
// The same, given up (false, errno ETIMEDOUT) when the steady clock
// (platform::SteadyNowNs) reaches `deadlineNs` while the peer is not taking bytes.
bool SocketSendAllBefore(int socket, std::span<const uint8_t> head, std::span<const uint8_t> body,
                         int64_t deadlineNs);

// Receives exactly `out.size()` bytes, retrying interrupted receives. False when the
// peer closes (errno 0) or a receive fails (errno set; EAGAIN after a receive time-out).
bool SocketRecvAll(int socket, std::span<uint8_t> out);

class SocketByteSource final : public ByteSource {
  public:
    explicit SocketByteSource(int socket) : socket_(socket) {}
    bool ReadExact(std::span<uint8_t> out) override { return SocketRecvAll(socket_, out); }

  private:
    int socket_;
};

// Receives exactly `out.size()` bytes unless the steady clock (platform::SteadyNowNs)
// reaches `deadlineNs` first: then false with errno ETIMEDOUT. The deadline bounds the
// whole read, however the peer spreads its bytes over time. Otherwise as SocketRecvAll.
bool SocketRecvAllBefore(int socket, std::span<uint8_t> out, int64_t deadlineNs);

// A socket stream whose reads, all of them together, end at one deadline.
class DeadlineSocketByteSource final : public ByteSource {
  public:
    DeadlineSocketByteSource(int socket, int64_t deadlineNs)
        : socket_(socket), deadlineNs_(deadlineNs) {}
    bool ReadExact(std::span<uint8_t> out) override {
        return SocketRecvAllBefore(socket_, out, deadlineNs_);
    }

  private:
    int socket_;
    int64_t deadlineNs_;
};

// Sets a socket's receive time-out for the guard's lifetime and then puts back the one
// that was in force before.
class ScopedReceiveTimeout {
  public:
    ScopedReceiveTimeout(int socket, std::chrono::milliseconds timeout);
    ~ScopedReceiveTimeout();
    ScopedReceiveTimeout(const ScopedReceiveTimeout&) = delete;
    ScopedReceiveTimeout& operator=(const ScopedReceiveTimeout&) = delete;

  private:
    int socket_;
    timeval previous_{};
    bool saved_ = false;
};

}  // namespace velmor
