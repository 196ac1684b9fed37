/*
 * Points the shared logger at a temporary folder for the object's lifetime and searches the
 * velmor.log file it writes there, flushing the logger before every read.
 */
#include "tests/support/log_capture.h"

#include <atomic>
#include <sstream>
#include <string>
#include <thread>

#include "base/logger.h"

namespace velmor::test {

LogCapture::LogCapture() {
    // Initialize keeps a logger that is already running, so end it first.
    common::Logger::Shutdown();
    common::Logger::Initialize(dir_.Path().string(), "velmor");
}

LogCapture::~LogCapture() {
    common::Logger::Shutdown();
}

bool LogCapture::WaitFor(std::string_view text, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        common::Logger::GetCoreLogger()->flush();
        if (ReadFile(dir_ / "velmor.log").find(text) != std::string::npos) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Logs a marker and waits until it shows in the file before counting, so that lines queued ahead
// of it are counted too. The counter is static, so markers never repeat within the process, even
// across captures.
int LogCapture::CountAfterFlush(std::string_view text) const {
    static std::atomic<int> markerNumber{0};
    const std::string marker = "[TEST] log marker " + std::to_string(++markerNumber);
    common::Logger::GetCoreLogger()->info("{}", marker);
    WaitFor(marker);
    return CountSoFar(text);
}

int LogCapture::CountSoFar(std::string_view text) const {
    common::Logger::GetCoreLogger()->flush();
    std::istringstream lines(ReadFile(dir_ / "velmor.log"));
    int count = 0;
    // Counts lines, not occurrences: a line that holds the text twice counts once.
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

}  // namespace velmor::test
