#include "clipboard/received_files_writer.h"

#include <fcntl.h>
#include <fmt/ranges.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "base/formatting.h"
#include "base/logger.h"
#include "clipboard/beneath_files.h"
#include "clipboard/received_files_stage.h"
#include "clipboard/received_files_take_back.h"
#include "foundation/text.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

int OpenFolder(int root, std::string_view folder) {
    return folder.empty() ? dup(root)
                          : OpenBeneath(root, std::string(folder), O_DIRECTORY | O_PATH, 0);
}

// The last folder opened below one root: files of one folder come one after another,
// and a deep folder then costs one walk rather than one per file.
class FolderCache {
  public:
    explicit FolderCache(int root) : root_(root) {}

    // -1 with errno set when the folder cannot be opened.
    int Open(std::string_view folder) {
        if (fd_.Get() < 0 || folder != folder_) {
            fd_ = FileDescriptor(OpenFolder(root_, folder));
            folder_ = folder;
        }
        return fd_.Get();
    }

  private:
    const int root_;
    std::string_view folder_;
    FileDescriptor fd_;
};

// Makes `folder` below `root` (its parent is there already); errno when it could not,
// 0 when it was made.
int MakeFolder(int root, std::string_view folder) {
    const size_t slash = folder.rfind('/');
    const std::string_view parent =
        slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
    const std::string name(slash == std::string_view::npos ? folder : folder.substr(slash + 1));
    const FileDescriptor parentFd(OpenFolder(root, parent));
    if (parentFd.Get() < 0 || mkdirat(parentFd.Get(), name.c_str(), 0700) != 0) {
        return errno;
    }
    return 0;
}

std::string Failure(std::string_view what, std::string_view path, int error) {
    return fmt::format("'{}' could not be {} ({})", StripControlCharacters(path), what,
                       std::strerror(error));
}

// Writes every file into the stage; why it could not, or nothing when all are whole.
std::optional<std::string> Stage(int stage, const std::vector<ReceivedFile>& files,
                                 const StopPoints& stops) {
    std::unordered_set<std::string_view> made;
    std::optional<std::string> failed;
    ForEachNewFolder(files, made, [&](std::string_view folder) {
        stops.Pass();
        if (const int error = MakeFolder(stage, folder); error != 0) {
            failed = Failure("made as a folder", folder, error);
        }
        return !failed;
    });
    FolderCache folders(stage);
    for (auto file = files.begin(); !failed && file != files.end(); ++file) {
        stops.Pass();
        const int parent = folders.Open(file->Folder());
        const FileDescriptor out(parent < 0 ? -1
                                            : OpenBeneath(parent, std::string(file->Name()),
                                                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW,
                                                          0600));
        if (out.Get() < 0 || !WriteAll(out.Get(), file->content)) {
            failed = Failure("written", file->path, errno);
        }
    }
    return failed;
}

// Moves staged files into the receive folder one by one, and can take them all back.
// A file of the same name is first moved aside into the stage, so that it can be put
// back; a folder is never replaced.
class Placement {
  public:
    Placement(int root, const std::filesystem::path& folder, ReceivedFilesStage& stage,
              const StopPoints& stops)
        : root_(root), folder_(folder), stage_(stage), stops_(stops) {}

    // Writes the journal and makes the folders the files need; why it could not, or
    // nothing when the moves may begin.
    std::optional<std::string> Begin(const std::vector<ReceivedFile>& files) {
        std::unordered_set<std::string_view> seen;
        std::unordered_set<std::string_view> made;
        for (const ReceivedFile& file : files) {
            if (seen.insert(file.path).second) {
                journal_.files.push_back(
                    StagedFile(from_.Open(file.Folder()), std::string(file.Name()), file.path));
            }
        }
        ForEachNewFolder(files, made, [&](std::string_view folder) {
            if (const FileDescriptor there(OpenFolder(root_, folder));
                there.Get() < 0 && errno == ENOENT) {
                journal_.folders.emplace_back(folder);
            }
            stops_.Pass();
            MakeFolder(stage_.OldFd(), folder);
            return true;
        });
        stops_.Pass();
        if (!stage_.BeginPlacing(journal_)) {
            return fmt::format("the staging folder could not record the move ({})",
                               std::strerror(errno));
        }
        // One that cannot be made fails the move of the files below it.
        for (const std::string& folder : journal_.folders) {
            stops_.Pass();
            MakeFolder(root_, folder);
        }
        return std::nullopt;
    }

    // Why `file` could not be moved into place, or nothing when it was.
    std::optional<std::string> Move(const ReceivedFile& file) {
        const int from = from_.Open(file.Folder());
        const int to = to_.Open(file.Folder());
        const std::string name(file.Name());
        if (from < 0 || to < 0) {
            return Failure("put in place", file.path, errno);
        }
        stops_.Pass();
        if (renameat2(from, name.c_str(), to, name.c_str(), RENAME_NOREPLACE) == 0) {
            ++placed_;
            return std::nullopt;
        }
        struct stat there {};
        if (errno == EEXIST && fstatat(to, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(there.st_mode)) {
                errno = EISDIR;
            } else if (Replace(file.Folder(), from, to, name)) {
                ++placed_;
                return std::nullopt;
            }
        }
        return Failure("put in place", file.path, errno);
    }

    // Moves the file `name` at `to` aside and the new one from `from` into its place;
    // false with errno set, and the file where it was, when that could not be done.
    bool Replace(std::string_view folder, int from, int to, const std::string& name) {
        const int aside = aside_.Open(folder);
        if (aside < 0) {
            return false;
        }
        stops_.Pass();
        if (renameat(to, name.c_str(), aside, name.c_str()) != 0) {
            return false;
        }
        stops_.Pass();
        if (renameat2(from, name.c_str(), to, name.c_str(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        const int error = errno;
        stops_.Pass();
        renameat(aside, name.c_str(), to, name.c_str());
        errno = error;
        return false;
    }

    // The move is whole: what it replaced goes with the stage.
    void End() {
        stops_.Pass();
        stage_.EndPlacing();
    }

    // Takes back every file placed (putting back what each replaced) and the folders
    // made for them; says what it could not take back, and where that is.
    std::string Undo() {
        const std::vector<std::string> failed =
            TakeBackPlacement(root_, folder_, stage_, journal_, stops_);
        if (failed.empty()) {
            return fmt::format("the {} file(s) put in place before it were taken back", placed_);
        }
        stops_.Pass();
        stage_.Keep();
        return fmt::format(
            "of the {} file(s) put in place before it, not all could be taken back: {}", placed_,
            fmt::join(failed, "; "));
    }

  private:
    const int root_;
    const std::filesystem::path& folder_;
    ReceivedFilesStage& stage_;
    const StopPoints& stops_;
    FolderCache from_{stage_.NewFd()};
    FolderCache to_{root_};
    FolderCache aside_{stage_.OldFd()};
    PlacementJournal journal_;
    size_t placed_ = 0;
};

}  // namespace

common::Result<std::vector<std::string>> WriteReceivedFiles(const ReceivedFilesPlan& plan,
                                                            const fs::path& folder,
                                                            const StopPoints& stops) {
    const auto fail = [&](std::string why) {
        common::Logger::GetCoreLogger()->warn(
            "[CLIPBOARD] Writing the received files into '{}' failed: {}.", folder.string(), why);
        return common::Fail(common::ErrorCode::kPlatformFailure, why);
    };
    const FileDescriptor root(open(folder.c_str(), O_DIRECTORY | O_PATH | O_CLOEXEC));
    if (root.Get() < 0) {
        return fail(Failure("opened", folder.string(), errno));
    }
    const StageSweep swept = SweepLeftStages(folder, stops);
    if (swept.removed > 0) {
        common::Logger::GetCoreLogger()->info(
            "[CLIPBOARD] Removed {} staging folder(s) an interrupted transfer left in '{}'.",
            swept.removed, folder.string());
    }
    for (const std::string& left : swept.notTakenBack) {
        common::Logger::GetCoreLogger()->warn(
            "[CLIPBOARD] An interrupted transfer could not be taken back whole: {}.", left);
    }
    stops.Pass();
    std::optional<ReceivedFilesStage> stage = ReceivedFilesStage::Make(root.Get(), folder);
    if (!stage) {
        return fail(
            fmt::format("no staging folder could be made there ({})", std::strerror(errno)));
    }
    if (auto failed = Stage(stage->NewFd(), plan.files, stops)) {
        return fail(std::move(*failed));
    }
    Placement placement(root.Get(), folder, *stage, stops);
    if (auto failed = placement.Begin(plan.files)) {
        return fail(std::move(*failed));
    }
    std::vector<std::string> placed;
    std::unordered_set<std::string_view> moved;
    for (const ReceivedFile& file : plan.files) {
        if (!moved.insert(file.path).second) {
            continue;
        }
        if (auto failed = placement.Move(file)) {
            return fail(fmt::format("{}; {}", *failed, placement.Undo()));
        }
        placed.push_back(folder.string() + "/" + file.path);
    }
    placement.End();
    return placed;
}

}  // namespace velmor
