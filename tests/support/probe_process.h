#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

namespace velmor::test {

// One probe process and its control socket: the lines it reports are collected on a
// thread of their own until the process ends.
class Probe {
  public:
    ~Probe();

    // `argv` without the control socket's number, which goes last.
    bool Start(std::vector<std::string> argv);
    void Say(const std::string& command);

    // The first line from index `from` on that `match` accepts, waiting at most `limit`.
    std::optional<std::string> WaitForLine(size_t from,
                                           const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds limit);
    std::optional<std::string> WaitForPrefix(size_t from, const std::string& prefix,
                                             std::chrono::milliseconds limit);
    // Waits at most `limit` for the probe to close its end (it ended); true when it did.
    bool WaitForEnd(std::chrono::milliseconds limit);
    size_t LineCount();
    std::vector<std::string> Lines();
    pid_t Pid() const { return process_.Pid(); }

  private:
    void Read();

    ChildProcess process_;
    int control_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};

// The steady-clock time a probe stamped on its line as " at=NS" (every process on the
// machine shares the clock).
std::chrono::steady_clock::time_point ReportedAt(const std::string& line);

}  // namespace velmor::test
