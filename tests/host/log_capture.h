#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "foundation/logger.h"
#include "tests/support/temp_dir.h"

namespace velmor::test {

// Points the process log at a fresh file (debug level and above) while alive, so a test
// can check the lines the code wrote.
class LogCapture {
  public:
    LogCapture() {
        common::Logger::Shutdown();
        common::Logger::Initialize(dir_.Path().string(), "velmor");
        common::Logger::SetLevel(common::LogLevel::kDebug);
    }
    ~LogCapture() { common::Logger::Shutdown(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The logger writes on its own thread: waits up to two seconds for the text.
    bool Contains(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        do {
            common::Logger::GetCoreLogger()->flush();
            if (ReadFile(dir_ / "velmor.log").find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

  private:
    TempDir dir_;
};

}  // namespace velmor::test
