#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "clipboard/received_files_plan.h"
#include "clipboard/stop_points.h"

namespace velmor {

// Writes the planned files into a staging folder of `folder` and, once every one is
// whole, moves them into place, replacing files of the same name; returns the paths
// placed, in payload order (as text: a deep path is costly to take apart as a path).
// The transfer is whole or nothing: when a file cannot be written (the disk is full, its
// name collides with a folder) or moved into place (its place is a folder or passes
// through a link), the files already placed are taken back, the files they replaced
// restored and the folders made for them removed, and the error says which file failed
// and why, and what could not be taken back and where it is (it stays there for good: no
// later sweep takes it back or removes it). A kill during the move leaves a journal that
// the next transfer or start takes back, so a file replaced is never lost, nor one the
// person saved in the place of a received one. No path ever leaves `folder` or follows a
// link. Stages an interrupted transfer left in `folder` are taken back and removed first.
// `stops` lets a test cut the work short at any of its steps, as a kill would.
common::Result<std::vector<std::string>> WriteReceivedFiles(const ReceivedFilesPlan& plan,
                                                            const std::filesystem::path& folder,
                                                            const StopPoints& stops = {});

}  // namespace velmor
