#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "clipboard/beneath_files.h"
#include "clipboard/received_files_journal.h"

namespace velmor {

// The folder inside the receive folder that holds the stages. No received entry may be
// named so, so a sweep never mistakes what a peer sent for a stage.
inline constexpr std::string_view kStagingFolderName = ".velmor-staging";

// A private folder a transfer is written into before it moves into place (a move, not
// a copy): the new files wait in "new", and each file they replace is moved to "old"
// before the new one takes its place. While the move runs, a journal in the stage
// names the files and the folders the move makes, so that what a kill left can be
// taken back by the next transfer or the next start. A stage whose take-back could not
// finish is kept: it holds what the person is told is there (the replaced files in
// "old"), so no sweep takes it back or removes those after that. The stage is locked
// while a transfer or a sweep works in it, so another process's sweep leaves it alone; it
// is removed with everything left in it when the object goes, unless it was kept or the
// work ended by an exception (as a kill would leave it).
class ReceivedFilesStage {
  public:
    // Nothing, with errno set, when no stage can be made in `folder` (opened as `root`).
    static std::optional<ReceivedFilesStage> Make(int root, const std::filesystem::path& folder);
    // The stage `name` a transfer left in the staging folder `staging` (at `path`), locked
    // for the caller; nothing when another transfer holds it, it is kept or it is not a
    // stage.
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

    // Writes the journal: the move of its files into place begins. False with errno set
    // when it could not be written.
    bool BeginPlacing(const PlacementJournal& journal);
    // The move is whole: a kill from now on leaves the transfer in place.
    void EndPlacing();
    // The journal of a move a kill cut short; nothing when no move was under way.
    std::optional<PlacementJournal> ReadJournal() const;
    // Keeps the stage where it is, for good: it holds files that could not be put back,
    // and the person is told so. The journal becomes the stage's note of what it keeps;
    // the transfer's own files still in "new" go.
    void Keep();
    // Removes the stage now, its journal first, so that a kill half way leaves nothing a
    // sweep would take back again; false when some of it stayed.
    bool Remove();

  private:
    ReceivedFilesStage(std::filesystem::path path, FileDescriptor fd);

    std::filesystem::path path_;
    FileDescriptor fd_;
    FileDescriptor new_;
    FileDescriptor old_;
};

// The names of the notes in a kept stage: what it keeps, before and after the start
// that said so.
inline constexpr const char* kKeptNote = "kept";
inline constexpr const char* kKeptSaidNote = "kept-said";

// The text of the file `name` in the open folder `folder`; nothing when it cannot be read.
std::optional<std::string> ReadNote(int folder, const char* name);

}  // namespace velmor
