/*
 * Owns two connected stream sockets, made by socketpair, by a loopback TCP dial and accept, or
 * adopted; the constructor gives both ends the same send and receive time-out. The object's closes
 * all go through CloseIfOpen, and a move leaves -1 behind, so each descriptor is closed once.
 */
#include "tests/support/socket_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace velmor::test {
namespace {

// E.g. 250 ms becomes 0 s and 250000 µs, for sending and receiving alike.
void SetTimeouts(int socket, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value));
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value));
}

// Setting -1 after closing keeps the destructor from closing the same descriptor again.
void CloseIfOpen(int& socket) {
    if (socket >= 0) {
        close(socket);
        socket = -1;
    }
}

}  // namespace

SocketPair::SocketPair(int first, int second, std::chrono::milliseconds timeout)
    : first_(first), second_(second) {
    SetTimeouts(first_, timeout);
    SetTimeouts(second_, timeout);
}

SocketPair::SocketPair(SocketPair&& other) noexcept
    : first_(std::exchange(other.first_, -1)), second_(std::exchange(other.second_, -1)) {}

SocketPair::~SocketPair() {
    CloseIfOpen(first_);
    CloseIfOpen(second_);
}

void SocketPair::CloseFirst() {
    CloseIfOpen(first_);
}

void SocketPair::CloseSecond() {
    CloseIfOpen(second_);
}

SocketPair SocketPair::Adopt(int first, int second, std::chrono::milliseconds timeout) {
    return SocketPair(first, second, timeout);
}

SocketPair SocketPair::Local(std::chrono::milliseconds timeout) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
        throw std::runtime_error("socketpair failed");
    }
    return SocketPair(ends[0], ends[1], timeout);
}

// Binding port 0 on loopback lets the system pick a port, which getsockname reads back for the
// connect.
SocketPair SocketPair::LoopbackTcp(std::chrono::milliseconds timeout) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    const int dialled = socket(AF_INET, SOCK_STREAM, 0);
    int accepted = -1;
    // A loopback connect completes against the listen backlog, so accept never waits.
    if (listener >= 0 && dialled >= 0 &&
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
        connect(dialled, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        accepted = accept(listener, nullptr, nullptr);
    }
    // The listener is closed on every path; the accepted connection outlives it.
    if (listener >= 0) {
        close(listener);
    }
    // On failure the dialled socket is closed too, so the throw leaves no descriptor open.
    if (accepted < 0) {
        if (dialled >= 0) {
            close(dialled);
        }
        throw std::runtime_error("loopback TCP connection failed");
    }
    return SocketPair(dialled, accepted, timeout);
}

std::chrono::milliseconds ReceiveTimeoutOf(int socket) {
    timeval value{};
    socklen_t size = sizeof(value);
    getsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, &size);
    // A failed getsockopt leaves the value zeroed and reports zero; e.g. 1 s and 500000 µs gives
    // 1500 ms.
    return std::chrono::milliseconds(value.tv_sec * 1000 + value.tv_usec / 1000);
}

}  // namespace velmor::test
