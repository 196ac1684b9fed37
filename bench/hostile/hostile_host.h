#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/hostile/hostile_stage.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace velmor::hostile {

// What the host process holds.
struct Sample {
    double rssMb = 0;
    // Of it, what is not file-backed: the heap, stacks and other private mappings.
    double anonMb = 0;
    int threads = 0;
    int descriptors = 0;
    uint64_t logBytes = 0;
    // What the host wrote to its standard output.
    uint64_t stdoutBytes = 0;
    // User and system time the process has used since it started.
    double cpuSeconds = 0;
};

// The owner's tries during an attack.
struct OwnerTries {
    int tries = 0;
    int successes = 0;
    // The slowest admission, in seconds, successes or not (a try that failed counts
    // as the time until it failed).
    double slowestSeconds = 0;
};

// The host: this program run with --host in the stage's host namespace, on an Xvfb of
// its own (640 x 480 unless given), with a temporary home. Stopped with the object.
class HostProcess {
  public:
    explicit HostProcess(const Stage& stage, int screenWidth = 640, int screenHeight = 480);
    bool Ready() const { return ready_; }
    Sample Measure() const;
    // The X display of the host's screen.
    std::string ScreenDisplay() const { return screen_.Display(); }
    // The host's current temporary access code.
    std::string AccessCode() const;
    // Waits (at most 20 s) until the host's threads stop falling: connections that
    // were still ending have ended.
    void Settle() const;
    // Every log file the host kept, oldest first.
    std::string LogText() const;

  private:
    test::XvfbServer screen_;
    test::TempDir home_;
    test::ChildProcess process_;
    bool ready_ = false;
};

// The host's side: sets up its home, log and unattended password, serves the listener
// until it is stopped. argv: --host <home> <ready fd>.
int RunHost(int argc, char** argv);

// The real standard output, for the table; from the first call on, stdout goes to
// /dev/null.
FILE* Table();
void PrintHeader();
void PrintRow(const char* name, const OwnerTries& owner, const Sample& before, const Sample& during,
              const Sample& after);

}  // namespace velmor::hostile
