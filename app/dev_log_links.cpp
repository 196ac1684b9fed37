#include "app/dev_log_links.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace velmor::app {
namespace {

// What the link named `name` in the folder `dir` points to; empty when it is not a link.
std::string LinkTarget(int dir, const char* name) {
    std::string target(4096, '\0');
    const ssize_t length = readlinkat(dir, name, target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
        return {};
    }
    target.resize(static_cast<size_t>(length));
    return target;
}

bool MadeByUs(const std::string& target) {
    return std::filesystem::path(target).filename() == "velmor.log";
}

}  // namespace

int LinkDevelopmentLogs(const std::filesystem::path& workingDir,
                        const std::filesystem::path& logFile) {
    // Everything below goes through this one descriptor, so a folder swapped for a link
    // after the checks cannot redirect it.
    const int dir =
        open((workingDir / "logs").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        return 0;
    }
    struct stat info {};
    if (fstat(dir, &info) != 0 || info.st_uid != getuid()) {
        close(dir);
        return 0;
    }
    int linked = 0;
    for (const char* name : {"velmor.log", "velmor_app.log"}) {
        const std::string existing = LinkTarget(dir, name);
        if (existing == logFile.string()) {
            ++linked;
            continue;
        }
        struct stat entry {};
        const bool present = fstatat(dir, name, &entry, AT_SYMLINK_NOFOLLOW) == 0;
        if (present && !(S_ISLNK(entry.st_mode) && MadeByUs(existing))) {
            continue;
        }
        if (present && unlinkat(dir, name, 0) != 0) {
            continue;
        }
        if (symlinkat(logFile.c_str(), dir, name) == 0) {
            ++linked;
        }
    }
    close(dir);
    return linked;
}

bool DevelopmentLogLinksWanted() {
    const char* value = std::getenv(kLinkLogsVariable);
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

}  // namespace velmor::app
