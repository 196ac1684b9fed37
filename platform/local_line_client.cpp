/*
 * Connects a nonblocking Unix stream socket in the constructor, sends newline-terminated requests
 * and collects replies in received_. Bytes that arrive after the first newline stay buffered for
 * the next WaitForLine call, so one read can serve several lines. A failed connect leaves socket_
 * at -1. From then on Send returns false, and WaitForLine answers kClosed once no complete line is
 * left in the buffer.
 */
#include "platform/local_line_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace velmor::platform {
namespace {

// An answer is a word; more than this is not one.
constexpr size_t kLongestAnswer = 256;

}  // namespace

LocalLineClient::LocalLineClient(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    // A path that does not fit in sun_path with its terminator leaves the client unconnected.
    if (name.size() >= sizeof(address.sun_path)) {
        return;
    }
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    // A Unix socket connects at once or not at all: without waiting, a full queue of a
    // stopped listener is refused rather than waited for.
    socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket_ >= 0 &&
        connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(socket_);
        socket_ = -1;
    }
}

LocalLineClient::~LocalLineClient() {
    if (socket_ >= 0) {
        close(socket_);
    }
}

bool LocalLineClient::Send(std::string_view line) {
    const std::string bytes = std::string(line) + '\n';
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE; a
    // partial send also counts as failure.
    return socket_ >= 0 && send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(bytes.size());
}

LocalLineClient::Answer LocalLineClient::WaitForLine(std::string& line,
                                                     std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // A line already buffered is returned before the socket is checked, so lines that came in
        // before a close are still delivered.
        if (const size_t end = received_.find('\n'); end != std::string::npos) {
            line = received_.substr(0, end);
            received_.erase(0, end + 1);
            return Answer::kLine;
        }
        // The cap applies only while no newline is buffered, so a partial line can grow by at most
        // one read past kLongestAnswer before it is refused.
        if (socket_ < 0 || received_.size() > kLongestAnswer) {
            return Answer::kClosed;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watched{socket_, POLLIN, 0};
        // The time left is recomputed on each pass, so retries do not stretch the deadline; once
        // the deadline has passed, poll gets 0 and takes one last look.
        const int ready = poll(&watched, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return Answer::kNone;
        }
        char bytes[kLongestAnswer];
        const ssize_t read = recv(socket_, bytes, sizeof bytes, 0);
        // EAGAIN after a readiness report just loops back to poll; a read of 0 means the peer
        // closed.
        if (read < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (read <= 0) {
            return Answer::kClosed;
        }
        received_.append(bytes, static_cast<size_t>(read));
    }
}

}  // namespace velmor::platform
