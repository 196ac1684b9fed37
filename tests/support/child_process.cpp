/*
 * Starts a program in a process group of its own and learns whether exec succeeded. It can stop
 * the program with SIGTERM and then SIGKILL, or wait for it to exit on its own; both waits poll
 * waitpid every 10 ms. Once the child is reaped, pid_ is -1 and both calls do nothing.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "tests/support/hang_limit.h"

namespace velmor::test {

ChildProcess::~ChildProcess() {
    Stop();
}

bool ChildProcess::Start(const std::vector<std::string>& argv, int keepFd) {
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    // The pipe is close-on-exec. A successful exec closes the child's write end, so the parent's
    // read gets 0 bytes and the start counts as done. A failed exec writes one byte instead.
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(errorPipe[0]);
        close(errorPipe[1]);
        return false;
    }
    if (pid == 0) {
        if (keepFd >= 0) {
            // Clearing the descriptor flags in the child's copy only lets keepFd survive exec.
            fcntl(keepFd, F_SETFD, 0);
        }
        setpgid(0, 0);
        execvp(args[0], args.data());
        const char failed = 1;
        (void)!write(errorPipe[1], &failed, 1);
        _exit(127);
    }
    close(errorPipe[1]);
    char failed = 0;
    const bool execFailed = read(errorPipe[0], &failed, 1) == 1;
    close(errorPipe[0]);
    if (execFailed) {
        // Reap the child that failed to exec and exited with 127, so it leaves no zombie.
        waitpid(pid, nullptr, 0);
        return false;
    }
    pid_ = pid;
    return true;
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reaped, so the destructor's Stop won't signal this pid again.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadLineWithTimeout(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return "";
        }
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            return "";
        }
        char c = 0;
        if (read(fd, &c, 1) != 1) {
            return "";
        }
        if (c == '\n') {
            return line;
        }
        if (line.empty()) {
            // The first byte moves the deadline to at least kHangLimit from now, so a slow writer
            // can finish its line. For example, a 100 ms timeout becomes up to two minutes once a
            // line has begun.
            deadline = std::max(deadline, std::chrono::steady_clock::now() + kHangLimit);
        }
        line.push_back(c);
    }
}

}  // namespace velmor::test
