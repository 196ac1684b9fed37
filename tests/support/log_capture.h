#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::test {

// Records the lines the core logger writes while the object exists. The logger is
// asynchronous, so readers wait (bounded) for the lines they expect.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Waits until a recorded line contains `text`; false after `timeout`.
    bool WaitFor(std::string_view text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Waits until everything logged before this call is recorded, then counts the
    // lines that contain `text`.
    int CountAfterFlush(std::string_view text) const;
    std::vector<std::string> Lines() const;

    struct Sink;

  private:
    std::shared_ptr<Sink> sink_;
};

}  // namespace velmor::test
