#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmor::platform {

// The client end of a Unix stream socket, for a request of one line and an answer of
// one line, where the process at the other end may be stopped or stuck: nothing here
// waits longer than it is told. Closes its socket when it goes.
class LocalLineClient {
  public:
    enum class Answer { kLine, kClosed, kNone };

    // Connects to the socket at `path` without waiting: Connected() is false when
    // nothing listens there now (no such socket, or one nobody listens on). A process
    // that listens but is stopped still takes the connection, and the request.
    explicit LocalLineClient(const std::filesystem::path& path);
    ~LocalLineClient();
    LocalLineClient(const LocalLineClient&) = delete;
    LocalLineClient& operator=(const LocalLineClient&) = delete;

    bool Connected() const { return socket_ >= 0; }
    // Sends `line` and a newline; false when they could not be sent whole.
    bool Send(std::string_view line);
    // Waits up to `limit` for a line back, given without its newline. kClosed: the
    // other end closed the connection first, or sent more than an answer's length;
    // kNone: nothing came within the limit.
    Answer WaitForLine(std::string& line, std::chrono::milliseconds limit);

  private:
    int socket_ = -1;
    std::string received_;
};

}  // namespace velmor::platform
