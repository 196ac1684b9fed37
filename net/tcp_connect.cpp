/*
 * Opens an outgoing TCP connection within a time limit. The socket is made non-blocking so that
 * connect returns at once, and poll then waits up to the limit for it to become writable. SO_ERROR
 * gives the connect's real outcome, after which the socket's original, blocking flags are
 * restored.
 */
#include "net/tcp_connect.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmor {
namespace {

common::Unexpected ConnectFailure(int error,
                                  common::ErrorCode code = common::ErrorCode::kPlatformFailure) {
    return common::Fail(code, std::strerror(error), common::ErrorCategory::kPlatform,
                        static_cast<uint32_t>(error));
}

// The pending connect's outcome: 0 when connected in time, else the error number.
int WaitForConnect(int socket, std::chrono::milliseconds timeout) {
    pollfd watch{socket, POLLOUT, 0};
    int ready = 0;
    do {
        // A signal that interrupts poll restarts the wait with the full timeout.
        ready = poll(&watch, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        // A zero return means the time limit passed and is reported as ETIMEDOUT; a negative
        // return keeps poll's own errno.
        return ready == 0 ? ETIMEDOUT : errno;
    }
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

}  // namespace

common::Result<int> ConnectTcp(const sockaddr_in& address, std::chrono::milliseconds timeout) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return ConnectFailure(errno, common::ErrorCode::kAllocationFailed);
    }
    const int flags = fcntl(socket, F_GETFL, 0);
    fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    int error = 0;
    if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        error = errno == EINPROGRESS ? WaitForConnect(socket, timeout) : errno;
    }
    if (error != 0) {
        // The socket is closed on every failure, so the caller owns a descriptor only on success.
        close(socket);
        return ConnectFailure(error);
    }
    fcntl(socket, F_SETFL, flags);
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return socket;
}

}  // namespace velmor
