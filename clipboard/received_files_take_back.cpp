/*
 * Undoes a move of received files that was cut short or failed, and reports what it could not
 * undo. TakeBackPlacement walks a journal's files last first, moving each file still as placed
 * back into the stage's "new" and bringing back from "old" the file it replaced, then tries to
 * remove the folders the move made. SweepLeftStages adopts each stage no other transfer holds,
 * takes back the move its journal names, and then either keeps or removes the stage. SweepAtStart
 * runs that sweep, then writes one line for each kept stage whose "kept" note has not yet become
 * "kept-said", and trims each kept stage down to its "old" files. Every rename or removal here
 * comes after a stops.Pass() call.
 */
#include "clipboard/received_files_take_back.h"

#include <fcntl.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/formatting.h"
#include "foundation/text.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

// The most files a start's line names of one kept stage.
constexpr size_t kNamedAtStart = 10;

// An empty folder means the receive folder itself, so a dup of `root` is returned and the caller
// still owns a descriptor of its own to close.
int OpenFolderBeneath(int root, std::string_view folder) {
    return folder.empty() ? dup(root)
                          : OpenBeneath(root, std::string(folder), O_DIRECTORY | O_PATH, 0);
}

// "a/b/c" gives "a/b"; "c" gives the empty view, which OpenFolderBeneath reads as the root.
std::string_view FolderOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string NameOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A folder that could not be opened (-1) reads as holding nothing; a symlink is looked at itself,
// not followed.
bool Exists(int folder, const std::string& name) {
    struct stat there {};
    return folder >= 0 && fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
}

// Used for every path shown to the person, so control characters in a name a peer sent never reach
// a line.
std::string Clean(const fs::path& path) {
    return StripControlCharacters(path.string());
}

// The file `placed` names, open in its folders below the receive folder and the stage's
// "new" and "old".
struct TakeBackPlaces {
    // "new" and "old" are opened only when the stage has them; otherwise they stay -1, so Exists
    // and HoldsPlaced read the file as absent there.
    TakeBackPlaces(int root, int newFd, int oldFd, const std::string& placed)
        : name(NameOf(placed)),
          placedIn(OpenFolderBeneath(root, FolderOf(placed))),
          fresh(newFd < 0 ? -1 : OpenFolderBeneath(newFd, FolderOf(placed))),
          old(oldFd < 0 ? -1 : OpenFolderBeneath(oldFd, FolderOf(placed))) {}

    // True when the file in its place is the one the move placed.
    bool HoldsPlaced(const PlacedFile& file) const {
        struct stat there {};
        return placedIn.Get() >= 0 &&
               fstatat(placedIn.Get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
               file.Is(there);
    }

    const std::string name;
    const FileDescriptor placedIn;
    const FileDescriptor fresh;
    const FileDescriptor old;
};

// Whether any file is left below `folder`, folders aside.
bool HoldsAFile(const fs::path& folder) {
    // Any error, including one from opening `folder` at all, returns true, so a caller never
    // removes a folder it could not fully walk.
    std::error_code error;
    for (fs::recursive_directory_iterator walk(folder, error), end; !error && walk != end;
         walk.increment(error)) {
        if (!walk->is_directory(error)) {
            return true;
        }
    }
    return static_cast<bool>(error);
}

// The activity line for a stage kept since the last start, from its note: for each file
// the move placed, whether it stayed where it was put and where the file it replaced is.
std::string KeptStageLine(const fs::path& folder, const fs::path& stage, int stageFd,
                          const PlacementJournal& kept) {
    // Opened by path only; one that is missing stays -1 and every file then reads as absent from
    // it.
    const FileDescriptor fresh(OpenBeneath(stageFd, "new", O_DIRECTORY | O_PATH, 0));
    const FileDescriptor old(OpenBeneath(stageFd, "old", O_DIRECTORY | O_PATH, 0));
    const FileDescriptor root(open(folder.c_str(), O_DIRECTORY | O_PATH | O_CLOEXEC));
    std::vector<std::string> said;
    size_t moreStayed = 0;
    size_t moreReplaced = 0;
    for (const PlacedFile& file : kept.files) {
        const TakeBackPlaces places(root.Get(), fresh.Get(), old.Get(), file.path);
        const std::string path = StripControlCharacters(file.path);
        // A file stayed when it is not back in "new" and the very file the move placed is still in
        // its place.
        const bool stayed = !Exists(places.fresh.Get(), places.name) && places.HoldsPlaced(file);
        const bool replaced = Exists(places.old.Get(), places.name);
        // Once ten files are named, the rest are only counted: with 13 files that all stayed, ten
        // are named and moreStayed ends at 3.
        if (said.size() == kNamedAtStart) {
            moreStayed += stayed ? 1 : 0;
            moreReplaced += replaced ? 1 : 0;
            continue;
        }
        std::vector<std::string> parts;
        if (stayed) {
            parts.push_back(fmt::format("'{}' stayed where it was put, in '{}'", path,
                                        Clean(folder / file.path)));
        }
        if (replaced) {
            parts.push_back(fmt::format("the '{}' it replaced is in '{}'", path,
                                        Clean(stage / "old" / file.path)));
        }
        // A file that neither stayed nor was replaced adds no part and does not count toward the
        // ten.
        if (!parts.empty()) {
            said.push_back(fmt::format("{}", fmt::join(parts, ", and ")));
        }
    }
    // No line at all, so SweepAtStart adds nothing for this stage.
    if (said.empty()) {
        return {};
    }
    std::string more;
    if (moreStayed > 0) {
        more += fmt::format(", and {} more that stayed where they were put", moreStayed);
    }
    if (moreReplaced > 0) {
        more +=
            fmt::format(", and {} more it replaced, in '{}'", moreReplaced, Clean(stage / "old"));
    }
    const std::string rest =
        HoldsAFile(stage / "old")
            ? fmt::format(
                  " Nothing else of that transfer is kept in '{}': it may be removed "
                  "once you have what you need from it.",
                  Clean(stage))
            : std::string();
    return fmt::format(
        "[!] A transfer of received files could not be taken back whole before this start: "
        "{}{}.{}",
        fmt::join(said, "; "), more, rest);
}

// What a kept stage holds once its start has said so: the files the move replaced that
// could not be put back, in "old". The transfer's own files that were taken back or
// never placed go, as a failed transfer leaves none of them behind; a stage left with
// nothing goes whole.
void KeepOnlyWhatMustBeKept(const fs::path& stage) {
    // Errors are ignored: whatever could not be removed stays in the stage.
    std::error_code error;
    fs::remove_all(stage / "new", error);
    if (!HoldsAFile(stage / "old")) {
        fs::remove_all(stage, error);
    }
}

}  // namespace

std::vector<std::string> TakeBackPlacement(int root, const fs::path& folder,
                                           const ReceivedFilesStage& stage,
                                           const PlacementJournal& journal,
                                           const StopPoints& stops) {
    std::vector<std::string> failed;
    const auto say = [&](std::string_view path, std::string_view what, int error,
                         const fs::path& where) {
        failed.push_back(fmt::format("'{}' {} ({}); it is in '{}'", StripControlCharacters(path),
                                     what, std::strerror(error), Clean(where)));
    };
    // The writer's journal lists files in the order they are moved, so going backward takes back
    // the last move first.
    for (auto file = journal.files.rbegin(); file != journal.files.rend(); ++file) {
        const TakeBackPlaces places(root, stage.NewFd(), stage.OldFd(), file->path);
        const std::string& name = places.name;
        // Looked up before the take-back, so the result does not depend on what the rename below
        // does.
        const bool replaced = Exists(places.old.Get(), name);
        // A file still waiting in "new" was never placed, or was taken back already; one
        // whose folder is gone is gone with it; one that is not as it was placed is the
        // person's.
        if (!Exists(places.fresh.Get(), name) && places.HoldsPlaced(*file)) {
            stops.Pass();
            // RENAME_NOREPLACE keeps any file of that name already in "new"; ENOENT means the file
            // went between the check and the rename, which is not a failure, and the replaced file
            // is still put back.
            if (renameat2(places.placedIn.Get(), name.c_str(), places.fresh.Get(), name.c_str(),
                          RENAME_NOREPLACE) != 0 &&
                errno != ENOENT) {
                say(file->path, "could not be taken back", errno, folder / file->path);
                // The placed file still holds the place, so the replaced file cannot return; it
                // stays in "old" and the person is told where.
                if (replaced) {
                    failed.push_back(fmt::format("the '{}' it replaced is in '{}'",
                                                 StripControlCharacters(file->path),
                                                 Clean(stage.Path() / "old" / file->path)));
                }
                continue;
            }
        }
        if (replaced) {
            stops.Pass();
            // With no folder to put it back into, the failure is reported as ENOENT;
            // RENAME_NOREPLACE leaves it in "old" when something now holds its name.
            const bool back = places.placedIn.Get() >= 0 &&
                              renameat2(places.old.Get(), name.c_str(), places.placedIn.Get(),
                                        name.c_str(), RENAME_NOREPLACE) == 0;
            if (!back) {
                say(file->path, "as it was before could not be put back",
                    places.placedIn.Get() < 0 ? ENOENT : errno, stage.Path() / "old" / file->path);
            }
        }
    }
    for (auto made = journal.folders.rbegin(); made != journal.folders.rend(); ++made) {
        stops.Pass();
        // AT_REMOVEDIR fails on a folder that is not empty and the result is ignored, so a folder
        // holding anything the person put there stays.
        unlinkat(root, made->c_str(), AT_REMOVEDIR);
    }
    return failed;
}

StageSweep SweepLeftStages(const fs::path& folder, const StopPoints& stops) {
    StageSweep sweep;
    const FileDescriptor root(open(folder.c_str(), O_DIRECTORY | O_PATH | O_CLOEXEC));
    const FileDescriptor staging(
        root.Get() < 0
            ? -1
            : OpenBeneath(root.Get(), std::string(kStagingFolderName), O_DIRECTORY | O_RDONLY, 0));
    // With no receive folder or no staging folder there is nothing to sweep.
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
        // Adopt returns nothing for a stage another transfer holds, one that is kept, or an entry
        // that is not a stage.
        if (!stage) {
            continue;
        }
        // Without a journal the transfer ended before its move began or after it was whole, so the
        // stage goes straight to Remove.
        if (const auto journal = stage->ReadJournal()) {
            std::vector<std::string> failed =
                TakeBackPlacement(root.Get(), folder, *stage, *journal, stops);
            // The stage is kept so the replaced files in "old" stay where the lines say they are.
            if (!failed.empty()) {
                stops.Pass();
                stage->Keep();
                sweep.notTakenBack.insert(sweep.notTakenBack.end(), failed.begin(), failed.end());
                continue;
            }
        }
        stops.Pass();
        sweep.removed += stage->Remove() ? 1 : 0;
    }
    // Made by a transfer that ended before its stage was.
    stops.Pass();
    // Removes the staging folder only when it is empty; a failure is ignored.
    unlinkat(root.Get(), std::string(kStagingFolderName).c_str(), AT_REMOVEDIR);
    return sweep;
}

std::vector<std::string> SweepAtStart(const fs::path& folder, const StopPoints& stops) {
    // Its result is dropped: the lines come only from the "kept" notes read below.
    SweepLeftStages(folder, stops);
    std::vector<std::string> lines;
    const fs::path stagingPath = folder / kStagingFolderName;
    const FileDescriptor staging(open(stagingPath.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
    if (staging.Get() < 0) {
        return lines;
    }
    // Names are gathered first because the loop below renames and removes entries inside the
    // staging folder.
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(stagingPath, error), end; !error && entry != end;
         entry.increment(error)) {
        names.push_back(entry->path().filename().string());
    }
    for (const std::string& name : names) {
        const FileDescriptor stage(OpenBeneath(staging.Get(), name, O_RDONLY | O_DIRECTORY, 0));
        if (stage.Get() < 0) {
            continue;
        }
        // A "kept" note means this is the first start since the stage was kept: its line is built,
        // and renaming the note to "kept-said" stops the next start from saying it again.
        if (const std::optional<std::string> note = ReadNote(stage.Get(), kKeptNote)) {
            if (std::string line =
                    KeptStageLine(folder, stagingPath / name, stage.Get(), ParseJournal(*note));
                !line.empty()) {
                lines.push_back(std::move(line));
            }
            stops.Pass();
            renameat(stage.Get(), kKeptNote, stage.Get(), kKeptSaidNote);
        } else if (!Exists(stage.Get(), kKeptSaidNote)) {
            continue;
        }
        stops.Pass();
        // Runs at every start for a kept stage, so "new" goes and a stage whose "old" holds no
        // file is removed.
        KeepOnlyWhatMustBeKept(stagingPath / name);
    }
    // Left by the last kept stage that went.
    stops.Pass();
    // Removes the staging folder only once no stage is left in it.
    rmdir(stagingPath.c_str());
    return lines;
}

}  // namespace velmor
