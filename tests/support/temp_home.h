#pragma once

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace velmor::test {

// A fresh home folder for the object's lifetime: HOME and the XDG data, state, config
// and runtime variables point into it, so nothing a test does reaches the real home,
// and an application started in it is a user of its own (its single-instance lock
// lives in the runtime folder).
class TempHome {
  public:
    TempHome();

    const std::filesystem::path& Path() const { return dir_.Path(); }
    // Where the system keeps its data files ($XDG_DATA_HOME/Velmor); not created.
    std::filesystem::path AppData() const { return dir_ / ".local/share/Velmor"; }

  private:
    TempDir dir_;
    ScopedEnv home_;
    ScopedEnv dataHome_;
    ScopedEnv stateHome_;
    ScopedEnv configHome_;
    ScopedEnv runtimeDir_;
};

}  // namespace velmor::test
