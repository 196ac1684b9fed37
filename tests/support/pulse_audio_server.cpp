/*
 * Runs a private pulseaudio daemon under ChildProcess, with its runtime folder, home folder and
 * socket inside a temporary folder, and controls it by spawning pactl against that socket through
 * RunProgram. Launch removes any old socket and starts the daemon with its null sinks. It then
 * polls until the socket exists and pactl answers, sets the defaults, and stops the daemon if this
 * does not succeed within the budget. The constructor exports the address as PULSE_SERVER only
 * when the first launch succeeds. The destructor restores that variable before stopping the
 * daemon.
 */
#include "tests/support/pulse_audio_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "tests/support/hang_limit.h"

// Passed to posix_spawnp so that each spawned program inherits this process's environment.
extern char** environ;

namespace velmor::test {
namespace {

// A server comes up in well under a second on an idle machine; on one loaded many times
// over (a whole suite beside other builds) it has taken more than 15 s, so only a
// hang runs out of the budget.
constexpr auto kStartBudget = kHangLimit;
// Each pactl command gets the same budget as the start-up.
constexpr auto kCommandBudget = kHangLimit;

}  // namespace

bool RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    std::vector<char*> args;
    // posix_spawnp takes non-const argument pointers; the strings in `argv` outlive the spawn, and
    // the list must end with a null pointer.
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Their chatter is not the test's output.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp searches PATH for args[0] and reports failure through its return value; when it
    // fails there is no child to wait for.
    const int spawned = posix_spawnp(&pid, args[0], &quiet, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // Polls every 10 ms, since a result of 0 means the child is still running; at the deadline the
    // child is killed and reaped so no zombie remains.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only a normal exit with status 0 counts as success; a signal or a nonzero status is a
    // failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

PulseAudioServer::PulseAudioServer(bool exportServer) {
    std::filesystem::create_directories(folder_ / "run");
    std::filesystem::create_directories(folder_ / "home");
    // The address is fixed before the first launch, so Server stays the same across Kill and
    // Launch.
    server_ = "unix:" + (folder_ / "native").string();
    if (Launch() && exportServer)
        serverEnv_ = std::make_unique<ScopedEnv>("PULSE_SERVER", server_.c_str());
}

void PulseAudioServer::Kill() {
    daemon_.Stop();
    started_ = false;
}

bool PulseAudioServer::Launch() {
    const auto socket = folder_ / "native";
    // Removing the socket left by a previous daemon makes the exists check below wait for the new
    // daemon's socket.
    std::filesystem::remove(socket);
    const bool spawned = daemon_.Start(
        {"env", "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
         "HOME=" + (folder_ / "home").string(), "pulseaudio", "--daemonize=no",
         "--exit-idle-time=-1", "-n", "--disable-shm=yes", "--log-level=error",
         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket.string(),
         "--load=module-null-sink sink_name=vsink rate=48000 channels=2",
         "--load=module-null-sink sink_name=vmic rate=48000 channels=1",
         "--load=module-always-sink"});
    if (!spawned)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kStartBudget;
    while (std::chrono::steady_clock::now() < deadline) {
        // An existing socket alone does not prove the daemon serves requests; a successful pactl
        // info does.
        if (std::filesystem::exists(socket) && Pactl({"info"})) {
            // The loop ends at the first answer, and start-up counts only if both defaults are
            // also set.
            started_ = SetDefaultSink("vsink") && SetDefaultSource("vmic.monitor");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A launch that did not come up stops the daemon, so no process is left behind.
    if (!started_)
        daemon_.Stop();
    return started_;
}

PulseAudioServer::~PulseAudioServer() {
    // The previous PULSE_SERVER value is restored first, then the daemon is stopped.
    serverEnv_.reset();
    daemon_.Stop();
}

bool PulseAudioServer::SetDefaultSource(const std::string& source) {
    return Pactl({"set-default-source", source});
}

bool PulseAudioServer::SetDefaultSink(const std::string& sink) {
    return Pactl({"set-default-sink", sink});
}

bool PulseAudioServer::LoadModule(const std::vector<std::string>& module) {
    std::vector<std::string> args{"load-module"};
    args.insert(args.end(), module.begin(), module.end());
    return Pactl(args);
}

bool PulseAudioServer::UnloadModule(const std::string& module) {
    return Pactl({"unload-module", module});
}

bool PulseAudioServer::Pactl(const std::vector<std::string>& args) {
    // The explicit --server means pactl reaches this daemon whatever PULSE_SERVER holds, which is
    // how a daemon started without exportServer is still controlled.
    std::vector<std::string> argv{"pactl", "--server=" + server_};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, kCommandBudget);
}

}  // namespace velmor::test
