#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "foundation/activity_journal.h"

namespace velmor {

// Tells the person in the activity pane when a file of theirs that the system writes on
// its own (the connection history, the known devices, the saved devices' last
// connections, a new device key) could not be written, on a full disk say: a log line alone reaches
// nobody, and on a full home not even the log file. Said once when its writes begin to
// fail and once when one succeeds again, so a store written at every change says it
// once, not at each. The file keeps its last whole contents, which a restart reads. The
// owner calls it under its own lock, which guards it; nothing here waits for the
// interface.
class FailedWriteNotice {
  public:
    // `what` names the file as the person knows it ("History"), `lost` what a restart
    // then lacks. Without `activity` nothing is said.
    FailedWriteNotice(ActivityJournal* activity, std::string what, std::string lost)
        : activity_(activity), what_(std::move(what)), lost_(std::move(lost)) {}

    // After each write of `file`: whether it was written, and if not, `error` (an errno
    // value, 0 when none tells) says why. A store kept in memory only (an empty path)
    // says nothing.
    void After(bool written, const std::filesystem::path& file, int error);

  private:
    ActivityJournal* const activity_;
    const std::string what_;
    const std::string lost_;
    bool failing_ = false;
};

}  // namespace velmor
