#pragma once

#include <string>
#include <string_view>

#include "base/logger.h"
#include "tests/support/temp_dir.h"

namespace velmor::test {

// Sends the diagnostic log to a file of its own for the object's lifetime, for tests
// that check what reaches the log file itself (its line format, what never appears).
class LogFileCapture {
  public:
    LogFileCapture() {
        // Initialize keeps a logger that is already running, so end it first.
        common::Logger::Shutdown();
        common::Logger::Initialize(dir_.Path().string(), "velmor");
    }
    ~LogFileCapture() { common::Logger::Shutdown(); }
    LogFileCapture(const LogFileCapture&) = delete;
    LogFileCapture& operator=(const LogFileCapture&) = delete;

    // Everything logged so far; ends the capture (later lines are dropped).
    std::string Finish() {
        common::Logger::Shutdown();
        return ReadFile(dir_ / "velmor.log");
    }

  private:
    TempDir dir_;
};

inline size_t CountOf(std::string_view text, std::string_view part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

}  // namespace velmor::test
