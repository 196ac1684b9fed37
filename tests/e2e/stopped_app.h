#pragma once

#include <signal.h>
#include <sys/types.h>

#include "tests/e2e/scenario/scenario_machine.h"

namespace velmor::test {

// The application of a machine stopped as a suspend stops it, until Continue or the end
// of the scope, so a failed step never leaves it stopped.
class StoppedApp {
  public:
    explicit StoppedApp(ScenarioMachine& machine) : pid_(machine.App().Pid()) {
        stopped_ = kill(pid_, SIGSTOP) == 0;
    }
    ~StoppedApp() { Continue(); }
    StoppedApp(const StoppedApp&) = delete;
    StoppedApp& operator=(const StoppedApp&) = delete;

    bool Stopped() const { return stopped_; }
    void Continue() {
        if (stopped_) {
            kill(pid_, SIGCONT);
            stopped_ = false;
        }
    }

  private:
    pid_t pid_;
    bool stopped_ = false;
};

}  // namespace velmor::test
