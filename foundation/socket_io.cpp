/*
 * Blocking helpers that move exact byte counts over a socket. The send path hands head and body to
 * sendmsg as two iovecs and advances them after partial sends. The receive paths loop on recv
 * until the span is full. The deadline variants switch to non-blocking calls and poll in slices of
 * at most 50 ms, checking the steady clock between slices. ScopedReceiveTimeout saves SO_RCVTIMEO
 * and restores it around a caller's reads.
 */
#include "foundation/socket_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "platform/clock.h"

namespace velmor {
namespace {

// The longest one wait for bytes lasts before the deadline is looked at again. The
// steady clock may be a test's manual one, so no wait runs to the deadline in one go.
constexpr int64_t kDeadlineLookIntervalNs = 50'000'000;
// A send without a deadline blocks as the socket does, its own send time-out included.
constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

}  // namespace

bool SocketSendAll(int socket, std::span<const uint8_t> head, std::span<const uint8_t> body) {
    return SocketSendAllBefore(socket, head, body, kNoDeadline);
}

bool SocketSendAllBefore(int socket, std::span<const uint8_t> head, std::span<const uint8_t> body,
                         int64_t deadlineNs) {
    // iovec takes a non-const pointer, but sendmsg only reads through it.
    std::array<iovec, 2> parts{{
        {const_cast<uint8_t*>(head.data()), head.size()},
        {const_cast<uint8_t*>(body.data()), body.size()},
    }};
    size_t first = 0;
    while (first < parts.size()) {
        // Empty parts are skipped so sendmsg never starts at a zero-length iovec; two empty spans
        // send nothing and return true.
        if (parts[first].iov_len == 0) {
            ++first;
            continue;
        }
        msghdr message{};
        message.msg_iov = &parts[first];
        message.msg_iovlen = parts.size() - first;
        // With a deadline the send must not block, so a full buffer comes back as EAGAIN and is
        // waited for below.
        const int flags = deadlineNs == kNoDeadline ? MSG_NOSIGNAL : MSG_NOSIGNAL | MSG_DONTWAIT;
        const ssize_t sent = sendmsg(socket, &message, flags);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && deadlineNs != kNoDeadline && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int64_t remainingNs = deadlineNs - platform::SteadyNowNs();
            if (remainingNs <= 0) {
                errno = ETIMEDOUT;
                return false;
            }
            pollfd writable{socket, POLLOUT, 0};
            // The poll result is not needed because the send is simply retried. Each wait is the
            // remaining time capped at 50 ms plus 1 ms so it never reaches 0; for example, 3.4 ms
            // left waits 4 ms.
            poll(&writable, 1,
                 static_cast<int>(std::min(remainingNs, kDeadlineLookIntervalNs) / 1'000'000) + 1);
            continue;
        }
        // Without a deadline, EAGAIN from the socket's own send time-out ends here as a failure.
        if (sent <= 0) {
            return false;
        }
        // Partial sends advance the iovecs. With a head of 10 bytes, a body of 100 and 25 sent,
        // the head is consumed and the body resumes at byte 15 with 85 to go.
        auto remaining = static_cast<size_t>(sent);
        while (remaining > 0) {
            const size_t taken = std::min(remaining, parts[first].iov_len);
            parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + taken;
            parts[first].iov_len -= taken;
            remaining -= taken;
            if (parts[first].iov_len == 0) {
                ++first;
            }
        }
    }
    return true;
}

bool SocketRecvAll(int socket, std::span<uint8_t> out) {
    size_t received = 0;
    while (received < out.size()) {
        const ssize_t got = recv(socket, out.data() + received, out.size() - received, 0);
        if (got == 0) {
            errno = 0;
            return false;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        received += static_cast<size_t>(got);
    }
    return true;
}

bool SocketRecvAllBefore(int socket, std::span<uint8_t> out, int64_t deadlineNs) {
    size_t received = 0;
    while (received < out.size()) {
        const int64_t remainingNs = deadlineNs - platform::SteadyNowNs();
        if (remainingNs <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd readable{socket, POLLIN, 0};
        const auto waitMs = static_cast<int>(
            (std::min(remainingNs, kDeadlineLookIntervalNs) + 999'999) / 1'000'000);
        const int ready = poll(&readable, 1, waitMs);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        // A time-out or an interrupted poll loops back to the deadline check.
        if (ready <= 0) {
            continue;
        }
        // The receive is non-blocking, so readiness that no data follows cannot hold the read past
        // the deadline.
        const ssize_t got =
            recv(socket, out.data() + received, out.size() - received, MSG_DONTWAIT);
        if (got == 0) {
            errno = 0;
            return false;
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return false;
        }
        received += static_cast<size_t>(got);
    }
    return true;
}

ScopedReceiveTimeout::ScopedReceiveTimeout(int socket, std::chrono::milliseconds timeout)
    : socket_(socket) {
    socklen_t size = sizeof(previous_);
    saved_ = getsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &previous_, &size) == 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    // timeval needs seconds and microseconds, so 1500 ms becomes 1 s and 500000 µs.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds);
    timeval wanted{};
    wanted.tv_sec = static_cast<time_t>(seconds.count());
    wanted.tv_usec = static_cast<suseconds_t>(micros.count());
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wanted, sizeof(wanted));
}

ScopedReceiveTimeout::~ScopedReceiveTimeout() {
    // When the old value could not be read, the new time-out stays in force.
    if (saved_) {
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &previous_, sizeof(previous_));
    }
}

}  // namespace velmor
