#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmor {

// Where received files go: Velmor_Received in the downloads folder, or, when that
// cannot be made or written, in the private per-user folder (0700). Never a shared
// temporary folder, where other local users could plant links first. Empty when
// neither can be had.
std::filesystem::path ReceiveFolder();

// Takes back and removes the staging folders an interrupted transfer left in the
// receive folder of the downloads folder, when there is one (it is not made for this). A transfer
// into the private per-user folder sweeps that one as it starts. Logs nothing: it runs before the
// log is set up. Returns the activity lines that say where the files are that a take-back could
// not put back, once for each stage that keeps them (SweepAtStart).
std::vector<std::string> SweepReceiveFolderAtStart();

}  // namespace velmor
