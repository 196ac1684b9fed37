/*
 * Polls the socket with the time left until the deadline and drains it with non-blocking reads
 * into a scratch buffer. It returns true on the zero-byte read that marks the peer's close.
 */
#include "platform/peer_end_wait.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

namespace velmor::platform {

bool DiscardUntilPeerCloses(int socket, std::chrono::steady_clock::time_point deadline) {
    std::array<char, 16 * 1024> sink;
    while (true) {
        // The time left is truncated to milliseconds, so less than 1 ms remaining counts as
        // expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd readable{socket, POLLIN, 0};
        const int ready = ::poll(
            &readable, 1,
            static_cast<int>(std::min<int64_t>(left.count(), std::numeric_limits<int>::max())));
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        // A timeout or an interrupted poll goes back to recompute the time left.
        if (ready <= 0) {
            continue;
        }
        const ssize_t got = ::recv(socket, sink.data(), sink.size(), MSG_DONTWAIT);
        if (got == 0) {
            return true;
        }
        // A read that finds no data yet, or is interrupted, keeps waiting; any other error ends
        // the wait as a failure.
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
    }
}

}  // namespace velmor::platform
