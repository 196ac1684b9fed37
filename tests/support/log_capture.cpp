#include "tests/support/log_capture.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "foundation/logger.h"
#include "tests/support/temp_dir.h"

namespace velmor::test {

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex linesMutex;
    mutable std::condition_variable added;
    std::vector<std::string> lines;
    bool recording = false;

  protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        std::lock_guard lock(linesMutex);
        if (recording) {
            lines.emplace_back(message.payload.data(), message.payload.size());
            added.notify_all();
        }
    }
    void flush_() override {}
};

namespace {

// One sink for the test process, attached to whichever core logger is current.
// Attaching happens while the test is starting, before it starts threads that log.
std::shared_ptr<LogCapture::Sink> AttachedSink() {
    static std::mutex mutex;
    static std::shared_ptr<LogCapture::Sink> sink = std::make_shared<LogCapture::Sink>();
    static spdlog::logger* attachedTo = nullptr;
    std::lock_guard lock(mutex);
    auto logger = common::Logger::GetCoreLogger();
    if (logger->level() == spdlog::level::off) {
        // An earlier test shut the logger down, which leaves a silent one behind.
        // Start a new one in a folder of its own, never in the working directory.
        static const TempDir folder;
        common::Logger::Initialize(folder.Path().string(), "velmor");
        logger = common::Logger::GetCoreLogger();
    }
    if (logger.get() != attachedTo) {
        logger->sinks().push_back(sink);
        attachedTo = logger.get();
    }
    return sink;
}

}  // namespace

LogCapture::LogCapture() : sink_(AttachedSink()) {
    {
        std::lock_guard lock(sink_->linesMutex);
        sink_->recording = true;
    }
    // Lines an earlier test logged may still be on their way through the logger's
    // queue: wait for them to pass, then forget them.
    CountAfterFlush("");
    std::lock_guard lock(sink_->linesMutex);
    sink_->lines.clear();
}

LogCapture::~LogCapture() {
    std::lock_guard lock(sink_->linesMutex);
    sink_->recording = false;
    sink_->lines.clear();
}

bool LogCapture::WaitFor(std::string_view text, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(sink_->linesMutex);
    return sink_->added.wait_for(lock, timeout, [&] {
        for (const std::string& line : sink_->lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    });
}

int LogCapture::CountAfterFlush(std::string_view text) const {
    static std::atomic<int> markerNumber{0};
    const std::string marker = "[TEST] log marker " + std::to_string(++markerNumber);
    common::Logger::GetCoreLogger()->info("{}", marker);
    WaitFor(marker);
    std::lock_guard lock(sink_->linesMutex);
    int count = 0;
    for (const std::string& line : sink_->lines) {
        if (line.find(text) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard lock(sink_->linesMutex);
    return sink_->lines;
}

}  // namespace velmor::test
