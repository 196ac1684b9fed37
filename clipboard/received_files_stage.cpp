#include "clipboard/received_files_stage.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>

#include <cerrno>
#include <string_view>

#include "base/logger.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagePrefix = ".velmor-incoming-";

}  // namespace

std::optional<ReceivedFilesStage> ReceivedFilesStage::Make(int root, const fs::path& folder) {
    std::string path = (folder / kStagePrefix).string() + "XXXXXX";
    if (mkdtemp(path.data()) == nullptr) {
        return std::nullopt;
    }
    ReceivedFilesStage stage(path,
                             FileDescriptor(OpenBeneath(root, fs::path(path).filename().string(),
                                                        O_RDONLY | O_DIRECTORY, 0)));
    // A sweep that took the lock first has removed the stage, or is about to.
    if (stage.Fd() < 0 || flock(stage.Fd(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        stage.fd_ = FileDescriptor();
        errno = error;
        return std::nullopt;
    }
    return stage;
}

ReceivedFilesStage::~ReceivedFilesStage() {
    if (path_.empty()) {
        return;
    }
    std::error_code error;
    fs::remove_all(path_, error);
    if (error) {
        common::Logger::GetCoreLogger()->warn(
            "[CLIPBOARD] Could not remove the staging folder '{}' ({}).", path_.string(),
            error.message());
    }
}

int SweepLeftStages(const fs::path& folder) {
    std::error_code error;
    int swept = 0;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code statusError;
        if (!entry->path().filename().string().starts_with(kStagePrefix) ||
            !entry->is_directory(statusError) || entry->is_symlink(statusError)) {
            continue;
        }
        const FileDescriptor held(
            open(entry->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (held.Get() >= 0 && flock(held.Get(), LOCK_EX | LOCK_NB) == 0) {
            std::error_code removeError;
            fs::remove_all(entry->path(), removeError);
            swept += removeError ? 0 : 1;
        }
    }
    return swept;
}

}  // namespace velmor
