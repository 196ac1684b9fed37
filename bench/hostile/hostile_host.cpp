/*
 * Runs the host under test as a child and measures it from outside. HostProcess starts an Xvfb,
 * then relaunches this executable with --host inside the stage's host network namespace through ip
 * netns exec, and waits on a pipe for a "ready" line. RunHost is that child: it points HOME and
 * the XDG folders at the temporary home, sends stdout to a file, starts logging and the listener,
 * signals ready, then loops forever republishing the access code to a file. The parent reads that
 * file, samples /proc/<pid> and the log and stdout sizes, and Table, PrintHeader and PrintRow
 * write the results to the saved real stdout.
 */
#include "bench/hostile/hostile_host.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/logger.h"
#include "foundation/local_addresses.h"
#include "host/temporary_access_code.h"
#include "host/unattended_password.h"
#include "net/host_stream_listener.h"
#include "platform/main_queue.h"
#include "tests/support/discarded_activity.h"

namespace velmor::hostile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts the folder's entries. On an error the loop stops and returns what it counted so far, so a
// missing folder gives 0.
int Count(const fs::path& folder) {
    std::error_code error;
    int count = 0;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        ++count;
    }
    return count;
}

}  // namespace

// Returns early with ready_ still false if the stage or Xvfb is not up, or the pipe cannot be
// made.
HostProcess::HostProcess(const Stage& stage, int screenWidth, int screenHeight)
    : screen_(screenWidth, screenHeight) {
    if (!stage.Ready() || !screen_.Started()) {
        return;
    }
    int ready[2];
    if (pipe(ready) != 0) {
        return;
    }
    // The child runs this same binary, found through /proc/self/exe.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const bool started = process_.Start({"ip", "netns", "exec", stage.HostNamespace(), self,
                                         "--host", home_.Path().string(), std::to_string(ready[1])},
                                        ready[1]);
    // Closing the parent's copy of the write end lets the read see end of file once the child's
    // copy is gone, instead of waiting out the full 30 s.
    close(ready[1]);
    // Ready only if the child started and its first line is exactly "ready".
    ready_ = started && test::ReadLineWithTimeout(ready[0], 30s) == "ready";
    close(ready[0]);
}

// First line of the file that RunHost keeps rewriting; empty if the file cannot be read.
std::string HostProcess::AccessCode() const {
    std::ifstream in(home_.Path() / "access-code");
    std::string code;
    std::getline(in, code);
    return code;
}

// Values in /proc status are in kB and are divided by 1024. For example "VmRSS:   51200 kB" gives
// 50.0 MB, because atof skips the spaces and stops at " kB".
Sample HostProcess::Measure() const {
    Sample sample;
    const std::string proc = "/proc/" + std::to_string(process_.Pid());
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            sample.rssMb = std::atof(line.c_str() + 6) / 1024.0;
        } else if (line.rfind("RssAnon:", 0) == 0) {
            sample.anonMb = std::atof(line.c_str() + 8) / 1024.0;
        } else if (line.rfind("Threads:", 0) == 0) {
            sample.threads = std::atoi(line.c_str() + 8);
        }
    }
    sample.descriptors = Count(proc + "/fd");
    // Fields 14 and 15 of stat, after the command name in parentheses.
    std::ifstream stat(proc + "/stat");
    std::string line;
    std::getline(stat, line);
    // rfind finds the last ')', in case the command name holds one, and + 2 skips ") ". Fields 3
    // to 13 are then skipped, leaving utime and stime.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string skipped;
    for (int field = 3; field < 14; ++field) {
        fields >> skipped;
    }
    double userTicks = 0;
    double systemTicks = 0;
    fields >> userTicks >> systemTicks;
    // Clock ticks to seconds, for example 250 + 50 ticks at 100 per second give 3.0 s.
    sample.cpuSeconds = (userTicks + systemTicks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(home_.Path() / "logs", error)) {
        sample.logBytes += entry.file_size(error);
    }
    sample.stdoutBytes = fs::file_size(home_.Path() / "stdout", error);
    return sample;
}

std::string HostProcess::LogText() const {
    std::string text;
    // velmor.5.log is the oldest, velmor.log the newest.
    for (int n = 5; n >= 0; --n) {
        // n runs 5 down to 1, then 0 reads velmor.log, so the text is oldest first.
        const std::string name = n == 0 ? "velmor.log" : "velmor." + std::to_string(n) + ".log";
        text += test::ReadFile(home_.Path() / "logs" / name);
    }
    return text;
}

// Samples the thread count every 500 ms. It returns once the count did not fall since the last
// sample and at least six sleeps (3 s) have passed. It gives up after 40 sleeps.
void HostProcess::Settle() const {
    int last = Measure().threads;
    for (int i = 0; i < 40; ++i) {
        std::this_thread::sleep_for(500ms);
        const int now = Measure().threads;
        if (now >= last && i >= 5) {
            return;
        }
        last = now;
    }
}

// Expects argv[2] as the home and argv[3] as the ready descriptor; argv[1] is not checked. Returns
// 2 on too few arguments and 1 if the password or listener fails. Otherwise it never returns.
int RunHost(int argc, char** argv) {
    if (argc < 4) {
        return 2;
    }
    const fs::path home = argv[2];
    // Set before the logger and services start, so anything that reads these variables afterwards
    // resolves under the temporary home.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    // Kept, to be measured against the log files.
    (void)!std::freopen((home / "stdout").c_str(), "w", stdout);
    common::Logger::Initialize((home / "logs").string(), "velmor");
    common::Logger::GetCoreLogger()->info("[HOSTILE] Host for the hostile run started (pid {}).",
                                          getpid());
    if (!sessionauth::SetUnattendedPassword(kUnattendedPassword)) {
        return 1;
    }
    test::DiscardedActivity activity;
    media::CallService calls;
    ClipboardSync clipboard;
    HostService host(calls, clipboard, activity.journal);
    host.addresses.Set(ReadLocalAddresses());
    HostStreamListener listener(HostViewerConnectionRunner(host), host.lockout, host.activity,
                                kHostPort);
    if (!listener.Start()) {
        return 1;
    }
    // Written only after listener.Start succeeded, so the parent's Ready implies the listener
    // started.
    const int ready = std::atoi(argv[3]);
    (void)!write(ready, "ready\n", 6);
    close(ready);
    // The owner reads the code as a person reads the dashboard.
    const fs::path code = home / "access-code";
    // Each turn pumps the main queue, then writes the code to a .new file and renames it over the
    // old one. Rename replaces the file in one step, so AccessCode never reads a half-written
    // code.
    while (true) {
        platform::PumpMainQueue();
        std::ofstream(code.string() + ".new") << host.accessCode.Current();
        fs::rename(code.string() + ".new", code);
        std::this_thread::sleep_for(20ms);
    }
}

// The lambda runs once. The stdout descriptor is duplicated before freopen so the returned stream
// still reaches the original output.
FILE* Table() {
    static FILE* table = [] {
        // The table keeps the real standard output; everything else (the host's and the
        // clients' log lines) goes to /dev/null.
        FILE* kept = fdopen(dup(STDOUT_FILENO), "w");
        (void)!std::freopen("/dev/null", "w", stdout);
        return kept;
    }();
    return table;
}

void PrintHeader() {
    std::fprintf(Table(), "%-24s %7s %7s | %-20s | %-13s | %-14s | %-14s | %-24s | %-24s | %-11s\n",
                 "attack", "owner", "slowest", "RSS MB b/d/a", "anon MB b/a", "threads b/d/a",
                 "fds b/d/a", "log KB b/d/a", "stdout KB b/d/a", "CPU s d/a");
}

// b/d/a columns are before, during and after. Byte counts are shown as bytes / 1024 KB, and both
// CPU columns subtract before.cpuSeconds. fflush makes each row appear as soon as it is printed.
void PrintRow(const char* name, const OwnerTries& owner, const Sample& before, const Sample& during,
              const Sample& after) {
    // CPU columns: what the host used from the start of the attack to the owner's last
    // try, and to the end of the attack.
    std::fprintf(Table(),
                 "%-24s %3d/%-3d %6.2fs | %6.1f/%6.1f/%6.1f | %6.1f/%6.1f | %4d/%4d/%4d | "
                 "%4d/%4d/%4d | %7.0f/%7.0f/%7.0f | %7.0f/%7.0f/%7.0f | %5.1f/%5.1f\n",
                 name, owner.successes, owner.tries, owner.slowestSeconds, before.rssMb,
                 during.rssMb, after.rssMb, before.anonMb, after.anonMb, before.threads,
                 during.threads, after.threads, before.descriptors, during.descriptors,
                 after.descriptors, before.logBytes / 1024.0, during.logBytes / 1024.0,
                 after.logBytes / 1024.0, before.stdoutBytes / 1024.0, during.stdoutBytes / 1024.0,
                 after.stdoutBytes / 1024.0, during.cpuSeconds - before.cpuSeconds,
                 after.cpuSeconds - before.cpuSeconds);
    std::fflush(Table());
}

}  // namespace velmor::hostile
