#include "clipboard/received_files_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "base/logger.h"
#include "clipboard/beneath_files.h"
#include "foundation/text.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

// Failures of the disk itself end the transfer; the others belong to one name.
bool DiskFailure(int error) {
    return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS;
}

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

// Makes `folder` below `root` (its parent is there already); false when the disk failed.
bool MakeFolder(int root, std::string_view folder) {
    const size_t slash = folder.rfind('/');
    const std::string_view parent =
        slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
    const std::string name(slash == std::string_view::npos ? folder : folder.substr(slash + 1));
    const FileDescriptor parentFd(OpenFolder(root, parent));
    if (parentFd.Get() < 0 || mkdirat(parentFd.Get(), name.c_str(), 0700) == 0) {
        return true;
    }
    return !DiskFailure(errno);
}

// Gives every folder the files need below `root`; false when the disk failed.
bool MakeFolders(int root, const std::vector<ReceivedFile>& files) {
    std::unordered_set<std::string_view> made;
    bool diskFailed = false;
    ForEachNewFolder(files, made, [&](std::string_view folder) {
        diskFailed = !MakeFolder(root, folder);
        return !diskFailed;
    });
    return !diskFailed;
}

// The staging folder: private, inside the receive folder so the files move into place
// without being copied.
std::optional<fs::path> MakeStage(const fs::path& folder) {
    std::string name = (folder / ".velmor-incoming-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) {
        return std::nullopt;
    }
    return fs::path(name);
}

enum class Written { kWhole, kLeftOut, kDiskFailed };

Written WriteOne(FolderCache& stage, const ReceivedFile& file) {
    const int parent = stage.Open(file.Folder());
    const FileDescriptor out(parent < 0
                                 ? -1
                                 : OpenBeneath(parent, std::string(file.Name()),
                                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600));
    if (out.Get() >= 0 && WriteAll(out.Get(), file.content)) {
        return Written::kWhole;
    }
    if (DiskFailure(errno)) {
        return Written::kDiskFailed;
    }
    common::Logger::GetCoreLogger()->warn(
        "[CLIPBOARD] Could not write the received file '{}' ({}).",
        StripControlCharacters(file.path), std::strerror(errno));
    return Written::kLeftOut;
}

// Writes every file into the stage; the paths written whole, or nothing when the disk
// failed.
std::optional<std::unordered_set<std::string_view>> Stage(int stage,
                                                          const std::vector<ReceivedFile>& files) {
    if (!MakeFolders(stage, files)) {
        return std::nullopt;
    }
    std::unordered_set<std::string_view> written;
    FolderCache folders(stage);
    for (const ReceivedFile& file : files) {
        switch (WriteOne(folders, file)) {
            case Written::kWhole:
                written.insert(file.path);
                break;
            case Written::kLeftOut:
                // An earlier entry of the same name may have been written whole.
                break;
            case Written::kDiskFailed:
                return std::nullopt;
        }
    }
    return written;
}

bool MoveOne(FolderCache& stage, FolderCache& root, const ReceivedFile& file) {
    const int from = stage.Open(file.Folder());
    const int to = root.Open(file.Folder());
    const std::string name(file.Name());
    if (from >= 0 && to >= 0 && renameat(from, name.c_str(), to, name.c_str()) == 0) {
        return true;
    }
    common::Logger::GetCoreLogger()->warn(
        "[CLIPBOARD] Could not put the received file '{}' in place ({}).",
        StripControlCharacters(file.path), std::strerror(errno));
    return false;
}

}  // namespace

std::optional<std::vector<std::string>> WriteReceivedFiles(const ReceivedFilesPlan& plan,
                                                           const fs::path& folder) {
    const FileDescriptor root(open(folder.c_str(), O_DIRECTORY | O_PATH | O_CLOEXEC));
    const std::optional<fs::path> stagePath = root.Get() < 0 ? std::nullopt : MakeStage(folder);
    const FileDescriptor stage(
        stagePath ? OpenBeneath(root.Get(), stagePath->filename().string(), O_DIRECTORY | O_PATH, 0)
                  : -1);
    if (stage.Get() < 0) {
        common::Logger::GetCoreLogger()->warn(
            "[CLIPBOARD] Could not make a staging folder in '{}' ({}).", folder.string(),
            std::strerror(errno));
        if (stagePath) {
            std::error_code ignored;
            fs::remove_all(*stagePath, ignored);
        }
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> placed;
    if (const auto written = Stage(stage.Get(), plan.files)) {
        placed.emplace();
        MakeFolders(root.Get(), plan.files);
        std::unordered_set<std::string_view> moved;
        FolderCache from(stage.Get());
        FolderCache to(root.Get());
        for (const ReceivedFile& file : plan.files) {
            if (written->contains(file.path) && !moved.contains(file.path) &&
                MoveOne(from, to, file)) {
                moved.insert(file.path);
                placed->push_back(folder.string() + "/" + file.path);
            }
        }
    } else {
        common::Logger::GetCoreLogger()->warn(
            "[CLIPBOARD] Writing the received files into '{}' failed ({}).", folder.string(),
            std::strerror(errno));
    }
    // What was left out, and everything after a failure, goes with the stage.
    std::error_code error;
    fs::remove_all(*stagePath, error);
    if (error) {
        common::Logger::GetCoreLogger()->warn(
            "[CLIPBOARD] Could not remove the staging folder '{}' ({}).", stagePath->string(),
            error.message());
    }
    return placed;
}

}  // namespace velmor
