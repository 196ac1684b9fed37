/*
 * Runs a probe as a child process and passes one end of a Unix socket pair to it, by number, as
 * its last argument; the other end becomes control_. Say writes commands as lines. A reader thread
 * splits what the probe sends back into lines, appends them to lines_ under mutex_, wakes waiters
 * on arrived_, and sets ended_ when reading stops. The waiters scan lines_ from an index the
 * caller gives.
 */
#include "tests/support/probe_process.h"

#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace velmor::test {

Probe::~Probe() {
    // Shutting the write side first tells the probe that no more commands follow; the process is
    // then stopped, the reader is joined, and control_ is closed only after the join because the
    // reader is still reading it.
    if (control_ >= 0)
        shutdown(control_, SHUT_WR);
    process_.Stop();
    if (reader_.joinable())
        reader_.join();
    if (control_ >= 0)
        close(control_);
}

bool Probe::Start(std::vector<std::string> argv) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return false;
    argv.push_back(std::to_string(ends[1]));
    // The parent closes its copy of the child's end, so that once the probe exits no descriptor
    // keeps that end open and the reader sees end of stream.
    const bool started = process_.Start(argv, ends[1]);
    close(ends[1]);
    control_ = ends[0];
    // The reader starts only if the process did; control_ is kept either way so the destructor can
    // close it.
    if (started)
        reader_ = std::thread([this] { Read(); });
    return started;
}

void Probe::Say(const std::string& command) {
    const std::string line = command + "\n";
    // A probe that ended already closed its end: a plain write would kill the test with
    // SIGPIPE, leaving every server it started running.
    (void)!send(control_, line.data(), line.size(), MSG_NOSIGNAL);
}

std::optional<std::string> Probe::WaitForLine(size_t from,
                                              const std::function<bool(const std::string&)>& match,
                                              std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    // Each wake rescans from `from` and keeps the first match; the wait also stops when the probe
    // has ended, so a missing line returns nothing at once instead of after `limit`.
    arrived_.wait_for(lock, limit, [&] {
        for (size_t i = from; i < lines_.size() && !found; ++i) {
            if (match(lines_[i]))
                found = lines_[i];
        }
        return found.has_value() || ended_;
    });
    return found;
}

std::optional<std::string> Probe::WaitForPrefix(size_t from, const std::string& prefix,
                                                std::chrono::milliseconds limit) {
    return WaitForLine(
        from, [&](const std::string& line) { return line.starts_with(prefix); }, limit);
}

bool Probe::WaitForEnd(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [this] { return ended_; });
}

size_t Probe::LineCount() {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

std::vector<std::string> Probe::Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

void Probe::Read() {
    std::string line;
    char c = 0;
    // Reads one byte at a time; bytes after the last newline are dropped when the stream ends.
    while (read(control_, &c, 1) == 1) {
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        std::lock_guard lock(mutex_);
        lines_.push_back(std::exchange(line, {}));
        arrived_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    arrived_.notify_all();
}

std::chrono::steady_clock::time_point ReportedAt(const std::string& line) {
    // The digits after " at=" are parsed as steady-clock ticks since the clock's epoch, as
    // ProbeReporter writes them; for example, "ready at=123" gives a time point 123 ticks after
    // the epoch.
    const size_t at = line.find(" at=");
    using Clock = std::chrono::steady_clock;
    return Clock::time_point(Clock::duration(std::stoll(line.substr(at + 4))));
}

}  // namespace velmor::test
