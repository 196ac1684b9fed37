#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clipboard/beneath_files.h"

namespace velmor {

// The folder inside the receive folder that holds the stages. No received entry may be
// named so, so a sweep never mistakes what a peer sent for a stage.
inline constexpr std::string_view kStagingFolderName = ".velmor-staging";

// A private folder a transfer is written into before it moves into place (a move, not
// a copy): the new files wait in "new", and each file they replace is moved to "old"
// before the new one takes its place. While the move runs, a journal in the stage
// names the files and the folders the move makes, so that what a kill left can be
// taken back (TakeBackPlacement) by the next transfer or the next start. The stage is
// locked while the transfer runs, so a sweep by another process leaves it alone; it
// is removed with everything left in it when the object goes, unless it was kept.
class ReceivedFilesStage {
  public:
    // Nothing, with errno set, when no stage can be made in `folder` (opened as `root`).
    static std::optional<ReceivedFilesStage> Make(int root, const std::filesystem::path& folder);
    // The stage `name` a transfer left in the staging folder `staging` (at `path`), locked
    // for the caller; nothing when another transfer holds it or it is not a stage.
    static std::optional<ReceivedFilesStage> Adopt(int staging, const std::string& name,
                                                   const std::filesystem::path& path);

    ReceivedFilesStage(ReceivedFilesStage&& other) noexcept
        : path_(std::exchange(other.path_, {})),
          fd_(std::move(other.fd_)),
          new_(std::move(other.new_)),
          old_(std::move(other.old_)) {}
    ReceivedFilesStage& operator=(ReceivedFilesStage&&) = delete;
    ~ReceivedFilesStage();

    const std::filesystem::path& Path() const { return path_; }
    // Where the new files are written, and where the files they replace wait.
    int NewFd() const { return new_.Get(); }
    int OldFd() const { return old_.Get(); }

    // Writes the journal: the move of `files` into place begins, making `folders`
    // (parents first). False with errno set when it could not be written.
    bool BeginPlacing(const std::vector<std::string>& files,
                      const std::vector<std::string>& folders);
    // The move is whole: a kill from now on leaves the transfer in place.
    void EndPlacing();
    // The journal of a move a kill cut short: its files and folders; nothing when no
    // move was under way.
    std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> ReadJournal()
        const;
    // Leaves the stage where it is: it holds files that could not be put back.
    void Keep() { path_.clear(); }
    // Removes the stage now; false when some of it stayed.
    bool Remove();

  private:
    ReceivedFilesStage(std::filesystem::path path, FileDescriptor fd);

    std::filesystem::path path_;
    FileDescriptor fd_;
    FileDescriptor new_;
    FileDescriptor old_;
};

// Takes back the move of `files` into the receive folder `root` from the stage: each
// placed file goes back to "new" and the file it replaced comes back from "old"; then
// the `folders` the move made are removed when empty, children first. A file not
// placed is left as it is, so a take-back can be repeated. Says, one line each, what
// could not be taken back and where it is now; nothing when all was.
std::vector<std::string> TakeBackPlacement(int root, const std::filesystem::path& folder,
                                           const ReceivedFilesStage& stage,
                                           const std::vector<std::string>& files,
                                           const std::vector<std::string>& folders);

// What sweeping a receive folder did.
struct StageSweep {
    // Stages removed: left by transfers that ended before their move began or after it
    // was whole, or whose move was taken back.
    int removed = 0;
    // What could not be taken back, and where it is; the stages that hold it stay.
    std::vector<std::string> notTakenBack;
};

// Takes back and removes the stages in `folder` that no transfer holds: those a process
// left when it ended in the middle of a transfer. Logs nothing, since it also runs at
// start-up before the log is set up.
StageSweep SweepLeftStages(const std::filesystem::path& folder);

}  // namespace velmor
