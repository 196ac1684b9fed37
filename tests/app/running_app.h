#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/build_tree_path.h"
#include "tests/support/child_process.h"
#include "tests/support/command_output.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace velmor::test {

inline bool CommandWorks(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Polls `read` until `done` holds for what it returned or `limit` passes; returns the
// last value read.
template <typename Read, typename Done>
auto PollUntil(Read read, Done done, std::chrono::milliseconds limit) {
    auto value = read();
    WaitUntil(
        [&] {
            if (done(value))
                return true;
            value = read();
            return done(value);
        },
        limit, std::chrono::milliseconds(100));
    return value;
}

// The application started as a user would, with a home and a runtime folder of its own
// (TempHome) and in a network namespace of its own, so its fixed ports are not shared
// with anything else on the machine.
class RunningApp {
  public:
    RunningApp() : platformEnv_("QT_QPA_PLATFORM", "xcb") {}

    static bool NamespacesWork() { return CommandWorks("unshare -n true"); }

    bool Start() { return StartCopy(process_); }
    // Another launch by the same user in a network namespace of its own, on the X
    // server $DISPLAY names now, as after logging in again.
    static bool StartCopy(ChildProcess& copy) {
        return copy.Start({"unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\"",
                           InBuildTree(VELMOR_APP_BINARY)});
    }
    // The same with what the application writes to standard output and error kept in
    // `output`.
    bool StartKeepingOutput(const std::filesystem::path& output) {
        return process_.Start({"unshare", "-n", "sh", "-c",
                               "ip link set lo up && exec \"$0\" > \"$1\" 2>&1",
                               InBuildTree(VELMOR_APP_BINARY), output.string()});
    }

    // Another launch by the same user, inside the first copy's network namespace, with
    // what it writes to standard error kept in `errors` when one is named.
    bool StartAnotherCopy(ChildProcess& copy, const std::filesystem::path& errors = {}) const {
        if (errors.empty()) {
            return copy.Start({"nsenter", "-t", std::to_string(process_.Pid()), "-n",
                               InBuildTree(VELMOR_APP_BINARY)});
        }
        return copy.Start({"nsenter", "-t", std::to_string(process_.Pid()), "-n", "sh", "-c",
                           "exec \"$0\" 2> \"$1\"", InBuildTree(VELMOR_APP_BINARY),
                           errors.string()});
    }

    // The listening TCP sockets on `port` in the application's namespace, one per line.
    std::string TcpListeners(int port) const {
        return CommandOutput("nsenter -t " + std::to_string(process_.Pid()) +
                             " -n ss -Hltnp 'sport = :" + std::to_string(port) + "'");
    }

    std::filesystem::path LogFile() const {
        return home_.Path() / ".local/state/Velmor/logs/velmor.log";
    }
    std::string Log() const { return ReadFile(LogFile()); }

    // Waits (bounded) until the log holds `text` `times` times; returns the log.
    std::string WaitForLog(const std::string& text, std::chrono::seconds limit,
                           size_t times = 1) const {
        return PollUntil([this] { return Log(); },
                         [&](const std::string& log) { return CountOf(log, text) >= times; },
                         limit);
    }

    // The X window id of the visible window titled "Velmor Remote"; "" when none
    // appears within `limit`.
    static std::string WaitForWindow(std::chrono::seconds limit) {
        std::string id = PollUntil(
            [] { return CommandOutput("xdotool search --onlyvisible --name '^Velmor Remote$'"); },
            [](const std::string& out) { return !out.empty(); }, limit);
        return id.substr(0, id.find('\n'));
    }

    // A TCP connection to the application's host listener, made from inside its network
    // namespace, from `from` (any address when empty); -1 when none could be made. Reads
    // and writes on it end at the hang limit.
    int ConnectToHost(const std::string& from = {}) const {
        constexpr uint16_t kHostPort = 9876;
        int connected = -1;
        std::thread([&] {
            const int ns = open(("/proc/" + std::to_string(process_.Pid()) + "/ns/net").c_str(),
                                O_RDONLY | O_CLOEXEC);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
                if (ns >= 0)
                    close(ns);
                return;
            }
            close(ns);
            const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in source{};
            source.sin_family = AF_INET;
            sockaddr_in host{};
            host.sin_family = AF_INET;
            host.sin_port = htons(kHostPort);
            host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool bound =
                from.empty() ||
                (inet_pton(AF_INET, from.c_str(), &source.sin_addr) == 1 &&
                 bind(socket, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0);
            if (socket >= 0 && bound &&
                connect(socket, reinterpret_cast<const sockaddr*>(&host), sizeof host) == 0) {
                timeval limit{std::chrono::seconds(kHangLimit).count(), 0};
                setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                connected = socket;
            } else if (socket >= 0) {
                close(socket);
            }
        }).join();
        return connected;
    }

    ChildProcess& Process() { return process_; }
    const TempHome& Home() const { return home_; }

  private:
    TempHome home_;
    ScopedEnv platformEnv_;
    ChildProcess process_;
};

}  // namespace velmor::test
