#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/activity_journal.h"

namespace velmor::app {

// The logger step of launching: creates the private log folder, starts the logger
// there and, when the developer asks for it, links the real log file into the working
// directory's "logs" folder. Then writes the start-up block (version, build, process,
// the settings that matter), which heads every log file of the run.
void StartLogging(const std::filesystem::path& logDir);

// The identity step of launching: loads or creates the device identity and returns its
// device ID in decimal; "123456789" when the identity cannot be had. A new ID that
// could not be saved, which the next start replaces, is said in `activity`.
std::string LoadDeviceIdentity(ActivityJournal* activity = nullptr);

// The first step of the home's one running copy: removes the temporary files that
// writes cut short (by a kill, a crash, a full disk) left beside the stores, and takes back
// what a transfer of received files that was cut short left. Returns the activity lines
// that say where the files are that such a take-back could not put back, once each.
std::vector<std::string> RemoveInterruptedStoreWrites();

}  // namespace velmor::app
