#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "clipboard/received_files_stage.h"
#include "clipboard/stop_points.h"

namespace velmor {

// Takes back the move `journal` names from the stage into the receive folder `root`
// (opened from `folder`): each file it placed goes back to "new" and the file it
// replaced comes back from "old"; then the folders the move made are removed when empty,
// children first. Only the very file the move placed is taken back: one the person put in
// its place since stays, and the file it replaced then stays in "old". A file not placed
// is left as it is, so a take-back can be repeated. Says, one line each, what could not
// be taken back and where it is now; nothing when all was.
std::vector<std::string> TakeBackPlacement(int root, const std::filesystem::path& folder,
                                           const ReceivedFilesStage& stage,
                                           const PlacementJournal& journal,
                                           const StopPoints& stops = {});

// What sweeping a receive folder did.
struct StageSweep {
    // Stages removed: left by transfers that ended before their move began or after it
    // was whole, or whose move was taken back.
    int removed = 0;
    // What could not be taken back, and where it is; the stages that hold it are kept.
    std::vector<std::string> notTakenBack;
};

// Takes back and removes the stages in `folder` that no transfer holds: those a process
// left when it ended in the middle of a transfer. Kept stages stay as they are. Logs
// nothing, since it also runs at start-up before the log is set up.
StageSweep SweepLeftStages(const std::filesystem::path& folder, const StopPoints& stops = {});

// The sweep as the application starts, and the activity lines that say, once, where the
// files are that a take-back could not put back: each stage kept since the last start
// has a line at the next one, which names each file that stayed where the move put it
// and where each file it replaced is, and says that the stage may be removed once the
// person has what they need from it. A kept stage then holds only those replaced files
// (a stage left with none goes).
std::vector<std::string> SweepAtStart(const std::filesystem::path& folder,
                                      const StopPoints& stops = {});

}  // namespace velmor
