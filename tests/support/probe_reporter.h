#pragma once

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>

namespace velmor::test {

// What a probe process tells its test over its control socket, a line at a time from
// any of its threads, each stamped " at=NS" with the steady clock that every process
// on the machine shares (ReportedAt reads the stamp back).
class ProbeReporter {
  public:
    explicit ProbeReporter(int fd) : fd_(fd) {}
    void Line(const std::string& line) {
        const std::string text =
            line +
            " at=" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
            "\n";
        std::lock_guard lock(mutex_);
        (void)!write(fd_, text.data(), text.size());
    }

  private:
    const int fd_;
    std::mutex mutex_;
};

}  // namespace velmor::test
