/*
 * Runs systemctl --user as a child process and tells whether the session has a systemd user
 * manager. RunUserSystemctl spawns systemctl with its output and errors sent to /dev/null and
 * waits for it through ExitedInTime up to a limit. A run past the limit is killed. After any
 * successful spawn the child is reaped with waitpid, so no zombie is left.
 */
#include "records/user_systemd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/logger.h"
#include "platform/folders.h"

// The environment is passed unchanged to the spawned systemctl.
extern char** environ;

namespace velmor::installer {
namespace {

// Waits for `pid` to end, at most `limit`, without polling on a timer: a pidfd becomes
// readable when the process exits.
bool ExitedInTime(pid_t pid, std::chrono::milliseconds limit) {
    // A pidfd for pid, opened with flags 0; on success it is closed after the poll.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        return true;  // no pidfd (an old kernel): the blocking wait below is all there is
    }
    pollfd ready{pidfd, POLLIN, 0};
    // poll returns 0 on timeout and -1 on error, and only a positive result counts as exited.
    // Example: with a 10 s limit and systemctl done after 1 s, poll gives 1 and the result is
    // true.
    const int polled = poll(&ready, 1, static_cast<int>(limit.count()));
    close(pidfd);
    return polled > 0;
}

}  // namespace

bool SessionRunsSystemd() {
    std::error_code error;
    // Only the socket's presence is checked; no connection is made.
    return std::filesystem::is_socket(platform::RuntimeDir() / "systemd/private", error);
}

bool RunUserSystemctl(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
    // Example: arguments {"enable", "x"} give systemctl --user enable x.
    std::vector<std::string> argv{"systemctl", "--user"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& argument : argv) {
        // posix_spawnp takes non-const char pointers, so these point into argv's own strings, and
        // argv must stay alive until the spawn returns.
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp searches PATH for systemctl and returns an error number instead of setting
    // errno, which is why strerror takes spawned.
    const int spawned = posix_spawnp(&pid, "systemctl", &quiet, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
        common::Logger::GetCoreLogger()->warn("[SETUP] systemctl could not be started: {}",
                                              std::strerror(spawned));
        return false;
    }
    const bool exited = ExitedInTime(pid, limit);
    if (!exited) {
        // After SIGKILL, the waitpid below blocks until the child has died.
        kill(pid, SIGKILL);
    }
    int status = 0;
    // The wait is retried when a signal interrupts it, so the child is always reaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A timed-out run is false even if the child exited between the poll and the kill.
    return exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace velmor::installer
