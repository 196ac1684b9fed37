#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logger.h"

namespace velmor::test {

// Collects the process log's lines while alive (at debug level and above).
class LogCapture {
  public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
        sink_->set_pattern("%v");
        auto logger = common::Logger::GetCoreLogger();
        previousLevel_ = logger->level();
        logger->set_level(spdlog::level::debug);
        logger->sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto logger = common::Logger::GetCoreLogger();
        logger->flush();
        auto& sinks = logger->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        logger->set_level(previousLevel_);
    }

    std::vector<std::string> Lines() {
        common::Logger::GetCoreLogger()->flush();
        return sink_->last_formatted();
    }
    // The logger writes on its own thread: waits up to two seconds for the line.
    bool Contains(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        do {
            const auto lines = Lines();
            if (std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                    return line.find(text) != std::string::npos;
                })) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

  private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    spdlog::level::level_enum previousLevel_;
};

}  // namespace velmor::test
