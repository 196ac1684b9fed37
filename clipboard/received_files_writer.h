#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/received_files_plan.h"

namespace velmor {

// Writes the planned files into a staging folder inside `folder` and, once every one is
// whole, moves them into place, replacing files of the same name; returns the paths
// placed, in payload order (as text: a deep path is costly to take apart as a path). A file that
// cannot be made (its name collides with a folder or passes through a link) is left out with a
// warning, as is one whose place is taken by a folder. Nothing when the disk failed the writing
// (full, quota, input/output error) or the staging folder could not be had: then nothing of the
// transfer is left behind. No path ever leaves `folder` or follows a link.
std::optional<std::vector<std::string>> WriteReceivedFiles(const ReceivedFilesPlan& plan,
                                                           const std::filesystem::path& folder);

}  // namespace velmor
