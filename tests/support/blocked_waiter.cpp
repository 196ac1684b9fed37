#include "tests/support/blocked_waiter.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/wait_until.h"

namespace velmor::test {
namespace {

// The state letter the kernel reports for a thread of this process ('R' running, 'S'
// sleeping in a wait, ...); 0 when the thread is gone.
char ThreadState(pid_t id) {
    std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return 0;
    }
    // The state follows the command name, which is in parentheses and may hold spaces.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

}  // namespace

BlockedWaiter::BlockedWaiter(std::function<void()> wait)
    : thread_([this, wait = std::move(wait)] {
          threadId_ = gettid();
          wait();
          returned_ = true;
      }) {}

BlockedWaiter::~BlockedWaiter() {
    thread_.join();
}

bool BlockedWaiter::Blocked(std::chrono::milliseconds limit) {
    return WaitUntil(
        [this] {
            const pid_t id = threadId_;
            return id != 0 && ThreadState(id) == 'S';
        },
        limit, std::chrono::milliseconds(1));
}

bool BlockedWaiter::Returned(std::chrono::milliseconds limit) {
    return WaitUntil([this] { return returned_.load(); }, limit);
}

}  // namespace velmor::test
