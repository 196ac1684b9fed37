#pragma once

#include <chrono>

#include "tests/support/hang_limit.h"

namespace velmor::test {

// Two connected stream sockets, closed when the object goes away. Both ends get send
// and receive time-outs, so a test that goes wrong fails instead of hanging.
class SocketPair {
  public:
    // An AF_UNIX socketpair.
    static SocketPair Local(std::chrono::milliseconds timeout = kHangLimit);
    // A TCP connection over 127.0.0.1: `first` dialled, `second` accepted.
    static SocketPair LoopbackTcp(std::chrono::milliseconds timeout = kHangLimit);
    // Takes two connected sockets made elsewhere (both ends of a relayed connection).
    static SocketPair Adopt(int first, int second, std::chrono::milliseconds timeout = kHangLimit);

    SocketPair(SocketPair&& other) noexcept;
    SocketPair& operator=(SocketPair&&) = delete;
    ~SocketPair();

    int First() const { return first_; }
    int Second() const { return second_; }
    // Closes one end early, as a peer that goes away does.
    void CloseFirst();
    void CloseSecond();

  private:
    SocketPair(int first, int second, std::chrono::milliseconds timeout);

    int first_;
    int second_;
};

// The socket's current receive time-out; zero when there is none.
std::chrono::milliseconds ReceiveTimeoutOf(int socket);

}  // namespace velmor::test
