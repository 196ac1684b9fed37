#include "clipboard/received_files_stage.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/logger.h"
#include "foundation/text.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagePrefix = "transfer-";
constexpr const char* kJournal = "journal";
constexpr const char* kJournalDraft = "journal.draft";

int OpenFolderBeneath(int root, std::string_view folder) {
    return folder.empty() ? dup(root)
                          : OpenBeneath(root, std::string(folder), O_DIRECTORY | O_PATH, 0);
}

std::string_view FolderOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string NameOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool Exists(int folder, const std::string& name) {
    struct stat there {};
    return folder >= 0 && fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
}

// Names in the journal hold no control character (received names with one are
// refused), so one line per entry reads back whole.
std::string JournalText(const std::vector<std::string>& files,
                        const std::vector<std::string>& folders) {
    std::string text;
    for (const std::string& folder : folders) {
        text += "D " + folder + "\n";
    }
    for (const std::string& file : files) {
        text += "F " + file + "\n";
    }
    return text;
}

}  // namespace

ReceivedFilesStage::ReceivedFilesStage(fs::path path, FileDescriptor fd)
    : path_(std::move(path)), fd_(std::move(fd)) {
    if (fd_.Get() >= 0) {
        new_ = FileDescriptor(OpenBeneath(fd_.Get(), "new", O_DIRECTORY | O_PATH, 0));
        old_ = FileDescriptor(OpenBeneath(fd_.Get(), "old", O_DIRECTORY | O_PATH, 0));
    }
}

std::optional<ReceivedFilesStage> ReceivedFilesStage::Make(int root, const fs::path& folder) {
    const std::string stagingName(kStagingFolderName);
    std::string path;
    FileDescriptor staging;
    // Another process's transfer may remove the staging folder as its last stage goes,
    // between the two steps here: then it is made again.
    for (int attempt = 0; attempt < 2 && path.empty(); ++attempt) {
        mkdirat(root, stagingName.c_str(), 0700);
        staging = FileDescriptor(OpenBeneath(root, stagingName, O_DIRECTORY | O_PATH, 0));
        path = (folder / kStagingFolderName / kStagePrefix).string() + "XXXXXX";
        if (staging.Get() < 0 || mkdtemp(path.data()) == nullptr) {
            path.clear();
        }
    }
    if (path.empty()) {
        return std::nullopt;
    }
    const std::string name = fs::path(path).filename().string();
    const FileDescriptor stage(OpenBeneath(staging.Get(), name, O_RDONLY | O_DIRECTORY, 0));
    // A sweep that took the lock first has removed the stage, or is about to.
    if (stage.Get() < 0 || flock(stage.Get(), LOCK_EX | LOCK_NB) != 0 ||
        mkdirat(stage.Get(), "new", 0700) != 0 || mkdirat(stage.Get(), "old", 0700) != 0) {
        return std::nullopt;
    }
    ReceivedFilesStage made(path, FileDescriptor(dup(stage.Get())));
    if (made.NewFd() < 0 || made.OldFd() < 0) {
        return std::nullopt;
    }
    return made;
}

std::optional<ReceivedFilesStage> ReceivedFilesStage::Adopt(int staging, const std::string& name,
                                                            const fs::path& path) {
    FileDescriptor stage(OpenBeneath(staging, name, O_RDONLY | O_DIRECTORY, 0));
    if (!name.starts_with(kStagePrefix) || stage.Get() < 0 ||
        flock(stage.Get(), LOCK_EX | LOCK_NB) != 0) {
        return std::nullopt;
    }
    return ReceivedFilesStage(path, std::move(stage));
}

ReceivedFilesStage::~ReceivedFilesStage() {
    if (!path_.empty() && !Remove()) {
        common::Logger::GetCoreLogger()->warn(
            "[CLIPBOARD] Could not remove the staging folder '{}'.", path_.string());
    }
}

bool ReceivedFilesStage::Remove() {
    std::error_code error;
    fs::remove_all(path_, error);
    // The staging folder goes with its last stage: a transfer leaves nothing behind.
    rmdir(path_.parent_path().c_str());
    path_.clear();
    return !error;
}

bool ReceivedFilesStage::BeginPlacing(const std::vector<std::string>& files,
                                      const std::vector<std::string>& folders) {
    const std::string text = JournalText(files, folders);
    const FileDescriptor draft(openat(fd_.Get(), kJournalDraft,
                                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    // The journal is whole on the disk before its name says that a move began.
    return draft.Get() >= 0 &&
           WriteAll(draft.Get(),
                    std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())) &&
           fsync(draft.Get()) == 0 &&
           renameat(fd_.Get(), kJournalDraft, fd_.Get(), kJournal) == 0 && fsync(fd_.Get()) == 0;
}

void ReceivedFilesStage::EndPlacing() {
    unlinkat(fd_.Get(), kJournal, 0);
    fsync(fd_.Get());
}

std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>>
ReceivedFilesStage::ReadJournal() const {
    const FileDescriptor journal(openat(fd_.Get(), kJournal, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (journal.Get() < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (ssize_t got; (got = read(journal.Get(), buffer, sizeof(buffer))) != 0;) {
        if (got < 0 && errno != EINTR) {
            return std::nullopt;
        }
        text.append(buffer, static_cast<size_t>(std::max<ssize_t>(got, 0)));
    }
    std::pair<std::vector<std::string>, std::vector<std::string>> entries;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string_view line = std::string_view(text).substr(start, end - start);
        if (line.starts_with("F ")) {
            entries.first.emplace_back(line.substr(2));
        } else if (line.starts_with("D ")) {
            entries.second.emplace_back(line.substr(2));
        }
    }
    return entries;
}

std::vector<std::string> TakeBackPlacement(int root, const fs::path& folder,
                                           const ReceivedFilesStage& stage,
                                           const std::vector<std::string>& files,
                                           const std::vector<std::string>& folders) {
    std::vector<std::string> failed;
    const auto say = [&](std::string_view path, std::string_view what, int error,
                         const fs::path& where) {
        failed.push_back(fmt::format("'{}' {} ({}); it is in '{}'", StripControlCharacters(path),
                                     what, std::strerror(error),
                                     StripControlCharacters(where.string())));
    };
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        const std::string_view parent = FolderOf(*file);
        const std::string name = NameOf(*file);
        const FileDescriptor placedIn(OpenFolderBeneath(root, parent));
        const FileDescriptor fresh(OpenFolderBeneath(stage.NewFd(), parent));
        const FileDescriptor old(OpenFolderBeneath(stage.OldFd(), parent));
        const bool replaced = Exists(old.Get(), name);
        // A file still waiting in "new" was never placed, or was taken back already; one
        // whose folder is gone is gone with it.
        if (!Exists(fresh.Get(), name) && placedIn.Get() >= 0 &&
            renameat2(placedIn.Get(), name.c_str(), fresh.Get(), name.c_str(), RENAME_NOREPLACE) !=
                0 &&
            errno != ENOENT) {
            say(*file, "could not be taken back", errno, folder / *file);
            if (replaced) {
                failed.push_back(
                    fmt::format("the '{}' it replaced is in '{}'", StripControlCharacters(*file),
                                StripControlCharacters((stage.Path() / "old" / *file).string())));
            }
            continue;
        }
        if (replaced) {
            const bool back =
                placedIn.Get() >= 0 && renameat2(old.Get(), name.c_str(), placedIn.Get(),
                                                 name.c_str(), RENAME_NOREPLACE) == 0;
            if (!back) {
                say(*file, "as it was before could not be put back",
                    placedIn.Get() < 0 ? ENOENT : errno, stage.Path() / "old" / *file);
            }
        }
    }
    for (auto made = folders.rbegin(); made != folders.rend(); ++made) {
        unlinkat(root, made->c_str(), AT_REMOVEDIR);
    }
    return failed;
}

StageSweep SweepLeftStages(const fs::path& folder) {
    StageSweep sweep;
    const FileDescriptor root(open(folder.c_str(), O_DIRECTORY | O_PATH | O_CLOEXEC));
    const FileDescriptor staging(
        root.Get() < 0
            ? -1
            : OpenBeneath(root.Get(), std::string(kStagingFolderName), O_DIRECTORY | O_RDONLY, 0));
    if (staging.Get() < 0) {
        return sweep;
    }
    std::error_code error;
    const fs::path stagingPath = folder / kStagingFolderName;
    for (fs::directory_iterator entry(stagingPath, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        std::optional<ReceivedFilesStage> stage =
            ReceivedFilesStage::Adopt(staging.Get(), name, entry->path());
        if (!stage) {
            continue;
        }
        if (const auto journal = stage->ReadJournal()) {
            std::vector<std::string> failed =
                TakeBackPlacement(root.Get(), folder, *stage, journal->first, journal->second);
            if (!failed.empty()) {
                sweep.notTakenBack.insert(sweep.notTakenBack.end(), failed.begin(), failed.end());
                stage->Keep();
                continue;
            }
        }
        sweep.removed += stage->Remove() ? 1 : 0;
    }
    // Made by a transfer that ended before its stage was.
    unlinkat(root.Get(), std::string(kStagingFolderName).c_str(), AT_REMOVEDIR);
    return sweep;
}

}  // namespace velmor
