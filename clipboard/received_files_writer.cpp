#include "clipboard/received_files_writer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "base/logger.h"
#include "clipboard/beneath_files.h"
#include "clipboard/received_files_stage.h"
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
std::optional<std::string> Stage(int stage, const std::vector<ReceivedFile>& files) {
    std::unordered_set<std::string_view> made;
    std::optional<std::string> failed;
    ForEachNewFolder(files, made, [&](std::string_view folder) {
        if (const int error = MakeFolder(stage, folder); error != 0) {
            failed = Failure("made as a folder", folder, error);
        }
        return !failed;
    });
    FolderCache folders(stage);
    for (auto file = files.begin(); !failed && file != files.end(); ++file) {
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
class Placement {
  public:
    Placement(int root, int stage, const std::vector<ReceivedFile>& files)
        : root_(root), stage_(stage) {
        std::unordered_set<std::string_view> made;
        ForEachNewFolder(files, made, [&](std::string_view folder) {
            // A folder that is there already stays; one that cannot be made fails the
            // move of the files below it.
            if (MakeFolder(root_, folder) == 0) {
                madeFolders_.push_back(folder);
            }
            return true;
        });
    }

    // Why `file` could not be moved into place, or nothing when it was.
    std::optional<std::string> Move(const ReceivedFile& file) {
        const int from = from_.Open(file.Folder());
        const int to = to_.Open(file.Folder());
        const std::string name(file.Name());
        if (from < 0 || to < 0) {
            return Failure("put in place", file.path, errno);
        }
        if (renameat2(from, name.c_str(), to, name.c_str(), RENAME_NOREPLACE) == 0) {
            placed_.push_back({&file, false});
            return std::nullopt;
        }
        // A file of the same name is replaced, and kept in the stage until the transfer
        // is whole, so that it can be put back. A folder is never replaced.
        struct stat there {};
        if (errno == EEXIST && fstatat(to, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(there.st_mode)) {
                errno = EISDIR;
            } else if (renameat2(from, name.c_str(), to, name.c_str(), RENAME_EXCHANGE) == 0) {
                placed_.push_back({&file, true});
                return std::nullopt;
            }
        }
        return Failure("put in place", file.path, errno);
    }

    // Takes back every file placed (putting back what each replaced) and the folders
    // made for them; how many files were placed.
    size_t Undo() {
        FolderCache from(stage_);
        FolderCache to(root_);
        for (auto placed = placed_.rbegin(); placed != placed_.rend(); ++placed) {
            const ReceivedFile& file = *placed->file;
            const std::string name(file.Name());
            const int there = to.Open(file.Folder());
            const bool undone =
                there >= 0 &&
                (placed->replaced ? renameat2(there, name.c_str(), from.Open(file.Folder()),
                                              name.c_str(), RENAME_EXCHANGE) == 0
                                  : unlinkat(there, name.c_str(), 0) == 0);
            if (!undone) {
                common::Logger::GetCoreLogger()->warn(
                    "[CLIPBOARD] Could not take back the received file '{}' ({}).",
                    StripControlCharacters(file.path), std::strerror(errno));
            }
        }
        for (auto folder = madeFolders_.rbegin(); folder != madeFolders_.rend(); ++folder) {
            unlinkat(root_, std::string(*folder).c_str(), AT_REMOVEDIR);
        }
        return placed_.size();
    }

  private:
    struct Placed {
        const ReceivedFile* file;
        bool replaced;
    };

    const int root_;
    const int stage_;
    FolderCache from_{stage_};
    FolderCache to_{root_};
    std::vector<Placed> placed_;
    std::vector<std::string_view> madeFolders_;
};

}  // namespace

common::Result<std::vector<std::string>> WriteReceivedFiles(const ReceivedFilesPlan& plan,
                                                            const fs::path& folder) {
    const auto fail = [&](std::string why) {
        common::Logger::GetCoreLogger()->warn(
            "[CLIPBOARD] Writing the received files into '{}' failed: {}.", folder.string(), why);
        return common::Fail(common::ErrorCode::kPlatformFailure, why);
    };
    const FileDescriptor root(open(folder.c_str(), O_DIRECTORY | O_PATH | O_CLOEXEC));
    if (root.Get() < 0) {
        return fail(Failure("opened", folder.string(), errno));
    }
    if (const int swept = SweepLeftStages(folder); swept > 0) {
        common::Logger::GetCoreLogger()->info(
            "[CLIPBOARD] Removed {} staging folder(s) an interrupted transfer left in '{}'.", swept,
            folder.string());
    }
    const std::optional<ReceivedFilesStage> stage = ReceivedFilesStage::Make(root.Get(), folder);
    if (!stage) {
        return fail(
            fmt::format("no staging folder could be made there ({})", std::strerror(errno)));
    }
    if (auto failed = Stage(stage->Fd(), plan.files)) {
        return fail(std::move(*failed));
    }
    Placement placement(root.Get(), stage->Fd(), plan.files);
    std::vector<std::string> placed;
    std::unordered_set<std::string_view> moved;
    for (const ReceivedFile& file : plan.files) {
        if (!moved.insert(file.path).second) {
            continue;
        }
        if (auto failed = placement.Move(file)) {
            const size_t undone = placement.Undo();
            return fail(fmt::format("{}; the {} file(s) put in place before it were taken back",
                                    *failed, undone));
        }
        placed.push_back(folder.string() + "/" + file.path);
    }
    return placed;
}

}  // namespace velmor
