#include "clipboard/received_files_stage.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "base/logger.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagePrefix = "transfer-";
constexpr const char* kJournal = "journal";
constexpr const char* kJournalDraft = "journal.draft";

bool Exists(int folder, const char* name) {
    struct stat there {};
    return fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

std::optional<std::string> ReadNote(int folder, const char* name) {
    const FileDescriptor note(openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (note.Get() < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (ssize_t got; (got = read(note.Get(), buffer, sizeof(buffer))) != 0;) {
        if (got < 0 && errno != EINTR) {
            return std::nullopt;
        }
        text.append(buffer, static_cast<size_t>(std::max<ssize_t>(got, 0)));
    }
    return text;
}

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
        flock(stage.Get(), LOCK_EX | LOCK_NB) != 0 || Exists(stage.Get(), kKeptNote) ||
        Exists(stage.Get(), kKeptSaidNote)) {
        return std::nullopt;
    }
    return ReceivedFilesStage(path, std::move(stage));
}

ReceivedFilesStage::~ReceivedFilesStage() {
    // Work cut short by an exception leaves its stage as a kill would, for the next sweep.
    if (!path_.empty() && std::uncaught_exceptions() == 0 && !Remove()) {
        common::Logger::GetCoreLogger()->warn(
            "[CLIPBOARD] Could not remove the staging folder '{}'.", path_.string());
    }
}

bool ReceivedFilesStage::Remove() {
    unlinkat(fd_.Get(), kJournal, 0);
    fsync(fd_.Get());
    std::error_code error;
    fs::remove_all(path_, error);
    // The staging folder goes with its last stage: a transfer leaves nothing behind.
    rmdir(path_.parent_path().c_str());
    path_.clear();
    return !error;
}

bool ReceivedFilesStage::BeginPlacing(const PlacementJournal& journal) {
    const std::string text = JournalText(journal);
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

std::optional<PlacementJournal> ReceivedFilesStage::ReadJournal() const {
    const std::optional<std::string> text = ReadNote(fd_.Get(), kJournal);
    return text ? std::optional(ParseJournal(*text)) : std::nullopt;
}

void ReceivedFilesStage::Keep() {
    const std::optional<PlacementJournal> journal = ReadJournal();
    // A rename needs no room on the disk, which a failed transfer may have filled; an
    // empty note still keeps the stage should the journal be gone.
    if (renameat(fd_.Get(), kJournal, fd_.Get(), kKeptNote) != 0) {
        FileDescriptor(
            openat(fd_.Get(), kKeptNote, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    }
    fsync(fd_.Get());
    // The transfer's own files that were taken back or never placed are not kept: a
    // failed transfer leaves none behind. Only where the note tells each placed file by
    // its inode: the start's words otherwise tell one that stayed in place by its absence
    // from "new".
    if (journal && std::all_of(journal->files.begin(), journal->files.end(),
                               [](const PlacedFile& file) { return file.inode != 0; })) {
        std::error_code error;
        fs::remove_all(path_ / "new", error);
    }
    path_.clear();
}

}  // namespace velmor
