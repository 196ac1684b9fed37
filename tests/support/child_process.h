#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

// A program the test started; stopped (SIGTERM, then SIGKILL after a bounded wait)
// when the object goes away.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] found on PATH. `keepFd`, when not -1, stays open in the child.
    // Returns false when the program could not be started.
    bool Start(const std::vector<std::string>& argv, int keepFd = -1);
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(3));
    // Waits up to `limit` for the program to end on its own: its exit status, or -1 when
    // a signal ended it; nothing when it still runs.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit);
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// Reads what arrives on `fd` up to the first newline; "" when no line began within
// `timeout`. A line that began is read whole (a hang limit aside): a writer descheduled
// mid-line must not have its line cut in two.
std::string ReadLineWithTimeout(int fd, std::chrono::milliseconds timeout);

}  // namespace velmor::test
