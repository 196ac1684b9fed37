#include "platform/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "platform/folders.h"

namespace velmor::platform {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// The suffix mkostemp puts in place of "XXXXXX".
bool IsTemporarySuffix(std::string_view suffix) {
    return suffix.size() == 6 && std::all_of(suffix.begin(), suffix.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

// "<name>.XXXXXX" as mkostemp made it for a target named `name`.
bool IsTemporaryOf(std::string_view candidate, std::string_view name) {
    return candidate.size() == name.size() + 7 && candidate.starts_with(name) &&
           candidate[name.size()] == '.' && IsTemporarySuffix(candidate.substr(name.size() + 1));
}

// Every target this system writes is named "<stem>.<extension>".
bool IsTemporaryOfAnyStore(std::string_view candidate) {
    const size_t lastDot = candidate.rfind('.');
    if (lastDot == std::string_view::npos) {
        return false;
    }
    const std::string_view target = candidate.substr(0, lastDot);
    const size_t extensionDot = target.rfind('.');
    return extensionDot != std::string_view::npos && extensionDot > 0 &&
           extensionDot + 1 < target.size() && IsTemporaryOf(candidate, target);
}

void RemoveRegularFilesIn(const std::filesystem::path& folder,
                          const std::function<bool(std::string_view)>& leftover) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (leftover(entry.path().filename().string()) && entry.is_regular_file(ec)) {
            std::filesystem::remove(entry.path(), ec);
        }
    }
}

// A write that was cut short (a crash, a kill, a full disk) leaves its temporary file
// behind. Each target's leftovers are removed before this process first writes it;
// writers of one target in this process all pass here before making their own
// temporary file, so none of theirs is ever taken for a leftover. Process-wide because
// the files are: "first written by this process" is a fact about the process.
void RemoveLeftoversOnce(const std::filesystem::path& path) {
    static struct {
        std::mutex mutex;
        std::set<std::string> paths;
    } cleaned;
    std::lock_guard lock(cleaned.mutex);
    if (cleaned.paths.insert(path.string()).second) {
        RemoveInterruptedWritesOf(path);
    }
}

// Makes the rename itself durable: until the folder is on disk, a power cut can bring
// back the old name. Best effort: the new contents are in place either way.
void SyncFolder(const std::filesystem::path& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

void RemoveInterruptedWritesOf(const std::filesystem::path& path) {
    if (!path.has_filename()) {
        return;
    }
    const std::string name = path.filename().string();
    RemoveRegularFilesIn(path.parent_path(), [&name](std::string_view candidate) {
        return IsTemporaryOf(candidate, name);
    });
}

void RemoveInterruptedWritesIn(const std::filesystem::path& folder) {
    RemoveRegularFilesIn(folder, IsTemporaryOfAnyStore);
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    if (path.empty() || !CreatePrivateDirectories(path.parent_path())) {
        return false;
    }
    RemoveLeftoversOnce(path);
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int failure = errno;
        unlink(temporary.c_str());
        errno = failure;
        return false;
    }
    SyncFolder(path.parent_path());
    return true;
}

}  // namespace velmor::platform
