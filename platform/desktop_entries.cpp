/*
 * Finds the desktop's system monitor among freedesktop.org desktop entries and starts programs so
 * they outlive this process. FindSystemMonitor walks the folders in order, lists each applications
 * folder's .desktop files sorted by name, and reads the [Desktop Entry] keys with ReadEntry.
 * IsSystemMonitor filters those keys, ParseDesktopExec turns Exec into arguments, and
 * FindExecutable resolves the program to an absolute path. Launch forks twice under a new session
 * so the program is not this process's child, and learns through a close-on-exec pipe whether the
 * program's exec succeeded. StartWatchedProgram adds a watcher process that writes the program's
 * wait status to a second pipe.
 */
#include "platform/desktop_entries.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;

using Keys = std::map<std::string, std::string>;

// Empty pieces are dropped: "a;;b;" gives {"a", "b"}, and empty text gives no piece at all.
std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        // find gives npos when no separator follows, and min clamps that to the end so the last
        // piece runs to the end of the text.
        const size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) {
            parts.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// The string escapes every desktop entry value may hold (\s, \n, \t, \r, \\); other
// backslashes stay for the Exec quoting to read.
std::string UnescapeValue(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is copied as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out.push_back(value[i]);
            continue;
        }
        // For example, \s becomes a space and two backslashes become one.
        switch (value[++i]) {
            case 's':
                out.push_back(' ');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '\\':
                out.push_back('\\');
                break;
            default:
                out.push_back('\\');
                out.push_back(value[i]);
        }
    }
    return out;
}

// The keys of the entry's [Desktop Entry] group, without localised variants.
Keys ReadEntry(const fs::path& file) {
    Keys keys;
    // A file that cannot be opened yields no lines and so an empty map, which IsSystemMonitor
    // rejects because Type then reads as empty.
    std::ifstream in(file);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        // Strips the carriage return of CRLF line endings, so values and group headers compare
        // cleanly.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            // Any other group header ends the group. Keys before the first header are skipped
            // because inGroup starts false.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const size_t equals = line.find('=');
        if (!inGroup || equals == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, equals);
        // Spaces around '=' are trimmed, so "Type = Application" reads as key "Type" with value
        // "Application".
        while (!key.empty() && key.back() == ' ') {
            key.pop_back();
        }
        size_t from = equals + 1;
        while (from < line.size() && line[from] == ' ') {
            ++from;
        }
        // Localised keys such as Name[fr] are skipped. emplace keeps the first value when a key
        // repeats.
        if (key.find('[') == std::string::npos) {
            keys.emplace(std::move(key), UnescapeValue(std::string_view(line).substr(from)));
        }
    }
    return keys;
}

// A missing key reads as an empty string, so callers cannot tell an absent key from an empty one.
std::string Value(const Keys& keys, const std::string& key) {
    const auto it = keys.find(key);
    return it == keys.end() ? std::string() : it->second;
}

// True when any ';'-separated item of `list` equals one of `wanted`; an empty list never matches.
bool Listed(const std::string& list, const std::vector<std::string>& wanted) {
    const std::vector<std::string> items = Split(list, ';');
    return std::any_of(items.begin(), items.end(), [&](const std::string& item) {
        return std::find(wanted.begin(), wanted.end(), item) != wanted.end();
    });
}

// With OnlyShowIn=GNOME; and desktops {"KDE"} the entry is hidden. With no desktops at all, every
// entry carrying OnlyShowIn is hidden.
bool ShownOn(const Keys& keys, const std::vector<std::string>& desktops) {
    const std::string only = Value(keys, "OnlyShowIn");
    if (!only.empty() && !Listed(only, desktops)) {
        return false;
    }
    return !Listed(Value(keys, "NotShowIn"), desktops);
}

bool IsSystemMonitor(const Keys& keys, const std::vector<std::string>& desktops) {
    const std::vector<std::string> categories = Split(Value(keys, "Categories"), ';');
    const auto has = [&](const char* category) {
        return std::find(categories.begin(), categories.end(), category) != categories.end();
    };
    // Both categories must appear as exact items. NoDisplay and Hidden hide the entry only when
    // they are exactly "true".
    return Value(keys, "Type") == "Application" && has("System") && has("Monitor") &&
           Value(keys, "NoDisplay") != "true" && Value(keys, "Hidden") != "true" &&
           ShownOn(keys, desktops);
}

bool NeedsTerminal(const Keys& keys) {
    return Value(keys, "Terminal") == "true";
}

// A missing folder or a read error ends the listing quietly, keeping any files found so far.
// Sorting makes the order within a folder follow file names.
std::vector<fs::path> EntriesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(dir / "applications", error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().extension() == ".desktop") {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// An unset or relative value gives the fallback.
fs::path AbsoluteOr(const char* value, const fs::path& fallback) {
    return value != nullptr && fs::path(value).is_absolute() ? fs::path(value) : fallback;
}

}  // namespace

std::optional<fs::path> FindExecutable(const std::string& program, std::string_view path) {
    // access checks execute permission for the real user id; a folder or other non-regular file is
    // refused.
    const auto runnable = [](const fs::path& file) {
        std::error_code error;
        return fs::is_regular_file(file, error) && access(file.c_str(), X_OK) == 0;
    };
    // A name containing '/' is never looked up in `path`, and a relative one such as "./top" is
    // refused.
    if (program.find('/') != std::string::npos) {
        return fs::path(program).is_absolute() && runnable(program)
                   ? std::optional<fs::path>(program)
                   : std::nullopt;
    }
    // Split drops empty entries, and relative folders are skipped below, so neither ever means the
    // current folder.
    for (const std::string& dir : Split(path, ':')) {
        const fs::path candidate = fs::path(dir) / program;
        if (fs::path(dir).is_absolute() && runnable(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::vector<fs::path> DesktopDataDirs() {
    const char* home = std::getenv("HOME");
    std::vector<fs::path> dirs;
    // An unset or empty HOME leaves no home data folder unless XDG_DATA_HOME names an absolute
    // one.
    const fs::path homeData =
        home != nullptr && *home != '\0' ? fs::path(home) / ".local/share" : fs::path();
    const fs::path dataHome = AbsoluteOr(std::getenv("XDG_DATA_HOME"), homeData);
    if (!dataHome.empty()) {
        dirs.push_back(dataHome);
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    // An empty XDG_DATA_DIRS counts as unset. Relative entries are dropped and duplicates are
    // kept.
    const std::string list =
        dataDirs != nullptr && *dataDirs != '\0' ? dataDirs : "/usr/local/share:/usr/share";
    for (const std::string& dir : Split(list, ':')) {
        if (fs::path(dir).is_absolute()) {
            dirs.emplace_back(dir);
        }
    }
    return dirs;
}

std::optional<std::vector<std::string>> ParseDesktopExec(std::string_view exec) {
    std::vector<std::string> args;
    std::string current;
    // inArgument records that an argument has begun even if it is still empty, so "" yields an
    // empty argument.
    bool inArgument = false;
    bool quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        // Inside quotes a '%' is kept as written, and a backslash escapes only ", `, $ and
        // backslash; any other backslash stays.
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size() &&
                       std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                current.push_back(exec[++i]);
            } else {
                current.push_back(c);
            }
            continue;
        }
        // A blank outside quotes ends the current argument; runs of blanks produce nothing more.
        if (c == ' ' || c == '\t') {
            if (inArgument) {
                args.push_back(std::move(current));
                current.clear();
                inArgument = false;
            }
            continue;
        }
        inArgument = true;
        if (c == '"') {
            quoted = true;
        } else if (c == '%') {
            if (i + 1 == exec.size()) {
                return std::nullopt;
            }
            const char code = exec[++i];
            if (code == '%') {
                current.push_back('%');
            } else if (std::string_view("fFuUickdDnNvm").find(code) == std::string_view::npos) {
                return std::nullopt;
            } else if (current.empty() && (i + 1 == exec.size() || exec[i + 1] == ' ')) {
                inArgument = false;  // a field code standing alone leaves no argument
            }
        } else {
            current.push_back(c);
        }
    }
    if (quoted) {
        return std::nullopt;
    }
    if (inArgument) {
        args.push_back(std::move(current));
    }
    // A value made only of field codes, such as "%U", has no program and is refused.
    if (args.empty()) {
        return std::nullopt;
    }
    return args;
}

std::optional<DesktopApplication> FindSystemMonitor(const std::vector<fs::path>& dirs,
                                                    std::string_view desktop,
                                                    std::string_view path) {
    const std::vector<std::string> desktops = Split(desktop, ':');
    std::set<fs::path> seen;
    std::optional<DesktopApplication> console;
    for (const fs::path& dir : dirs) {
        for (const fs::path& file : EntriesIn(dir)) {
            // The name is recorded before any check, so an entry in an earlier folder hides a
            // later one of the same name even when the earlier entry is rejected.
            if (!seen.insert(file.filename()).second) {
                continue;
            }
            const Keys keys = ReadEntry(file);
            // Once a console candidate is held, further console entries are skipped, keeping the
            // first; graphical ones are still examined.
            if (!IsSystemMonitor(keys, desktops) || (console && NeedsTerminal(keys))) {
                continue;
            }
            auto command = ParseDesktopExec(Value(keys, "Exec"));
            if (!command) {
                continue;
            }
            const auto program = FindExecutable(command->front(), path);
            if (!program) {
                continue;
            }
            // execv in Launch does no PATH search, so the program is replaced with its resolved
            // absolute path.
            command->front() = program->string();
            DesktopApplication found{file, Value(keys, "Name"), std::move(*command)};
            // The first graphical monitor wins at once; a console one is only kept in case none
            // follows.
            if (!NeedsTerminal(keys)) {
                return found;
            }
            console = std::move(found);
        }
    }
    if (!console) {
        return std::nullopt;
    }
    for (const char* terminal : kTerminalEmulators) {
        if (const auto emulator = FindExecutable(terminal, path)) {
            // For example, {"/usr/bin/htop"} becomes {"/usr/bin/xterm", "-e", "/usr/bin/htop"}
            // when only xterm is installed.
            console->command.insert(console->command.begin(), {emulator->string(), "-e"});
            return console;
        }
    }
    // A console monitor without any installed terminal emulator is given up.
    return std::nullopt;
}

namespace {

// Closes every descriptor from 3 up but `a` and `b`. Async-signal-safe.
void CloseAllBut(int a, int b) {
    // The three ranges cover [3, low), (low, high) and (high, max]. For a=5 and b=9 they close
    // 3–4, 6–8 and 10 upward; ~0U stands for the highest descriptor number.
    const auto low = static_cast<unsigned>(std::min(a, b));
    const auto high = static_cast<unsigned>(std::max(a, b));
    close_range(3, low - 1, 0);
    if (high > low + 1) {
        close_range(low + 1, high - 1, 0);
    }
    close_range(high + 1, ~0U, 0);
}

// Runs in the watcher once the program started: waits for it and writes its wait status
// to `exitFd`. Only async-signal-safe calls.
[[noreturn]] void WatchProgram(pid_t program, int reportFd, int exitFd) {
    // This is the last copy of the report pipe's write end outside the program. Closing it lets
    // Launch's read see end-of-file once the program has executed.
    close(reportFd);
    int status = 0;
    // Retries only when a signal interrupts the wait.
    while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    (void)!write(exitFd, &status, sizeof status);
    // _exit skips the atexit handlers and stream flushes copied from the parent.
    _exit(0);
}

// Starts `command` outside this process's children; with `exits`, a watcher that
// outlives this process as well waits for it and writes its wait status there.
bool Launch(const std::vector<std::string>& command, const int* exits) {
    if (command.empty()) {
        return false;
    }
    // argv is built before fork because allocating memory afterwards is not async-signal-safe.
    std::vector<char*> argv;
    for (const std::string& arg : command) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    // The grandchild reports a failed exec through the pipe; a successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on: the parent has other threads.
        setsid();
        if (exits != nullptr) {
            // The child ends at once, as the caller waits for it; the watcher stays.
            const pid_t watcher = fork();
            if (watcher != 0) {
                // errno is saved at once, before another call can change it.
                const int error = errno;
                if (watcher < 0) {
                    (void)!write(report[1], &error, sizeof error);
                }
                // Exiting here makes the watcher, and later the program, an orphan that is
                // reparented, so Launch only has this short-lived child to reap.
                _exit(watcher < 0 ? 1 : 0);
            }
            // It may outlive this process: none of its sockets and files stay open here.
            CloseAllBut(report[1], exits[1]);
            // Under an inherited SIG_IGN for SIGCHLD, the kernel would reap the program itself and
            // WatchProgram's waitpid would fail.
            signal(SIGCHLD, SIG_DFL);
        }
        // Without a watcher, this intermediate process exits right after the fork, so the program
        // is reparented and never left as this process's zombie.
        const pid_t program = fork();
        if (program != 0) {
            const int error = errno;
            if (program < 0) {
                (void)!write(report[1], &error, sizeof error);
            }
            if (program > 0 && exits != nullptr) {
                WatchProgram(program, report[1], exits[1]);
            }
            _exit(program < 0 ? 1 : 0);
        }
        // None of this process's sockets and files stay open in the program.
        close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
        close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        // The signal mask and the SIGPIPE disposition are inherited from this process; both are
        // reset so the program starts with defaults.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        // argv[0] must already be a path; execv does no PATH search.
        execv(argv[0], argv.data());
        const int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    // The parent's own write end must be closed, or the read below could never see end-of-file.
    close(report[1]);
    int status = 0;
    // Reaps the intermediate child, which exits almost at once.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    // Zero bytes means every write end closed without a report, so exec succeeded. A positive
    // count carries the errno of a failed fork or exec, and a read error also counts as failure.
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    return got == 0;
}

}  // namespace

bool StartDetachedProgram(const std::vector<std::string>& command) {
    return Launch(command, nullptr);
}

int StartWatchedProgram(const std::vector<std::string>& command) {
    int exits[2];
    // O_CLOEXEC keeps other programs started later from inheriting either end.
    if (pipe2(exits, O_CLOEXEC) != 0) {
        return -1;
    }
    const bool started = Launch(command, exits);
    // After this, only the watcher holds the write end, so the reader sees end-of-file if the
    // watcher ends without writing.
    close(exits[1]);
    if (!started) {
        close(exits[0]);
        return -1;
    }
    return exits[0];
}

}  // namespace velmor::platform
