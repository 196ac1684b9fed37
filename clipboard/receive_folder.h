#pragma once

#include <filesystem>

namespace velmor {

// Where received files go: Velmor_Received in the downloads folder, or, when that
// cannot be made or written, in the private per-user folder (0700). Never a shared
// temporary folder, where other local users could plant links first. Empty when
// neither can be had.
std::filesystem::path ReceiveFolder();

}  // namespace velmor
