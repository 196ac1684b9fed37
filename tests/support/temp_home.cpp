/*
 * Points HOME and four XDG variables into a fresh folder and creates the runtime folder with
 * owner-only access.
 */
#include "tests/support/temp_home.h"

namespace velmor::test {

// dir_ is declared first, so it exists before any ScopedEnv reads its path.
TempHome::TempHome()
    : home_("HOME", dir_.Path().c_str()),
      dataHome_("XDG_DATA_HOME", (dir_ / ".local/share").c_str()),
      stateHome_("XDG_STATE_HOME", (dir_ / ".local/state").c_str()),
      configHome_("XDG_CONFIG_HOME", (dir_ / ".config").c_str()),
      runtimeDir_("XDG_RUNTIME_DIR", (dir_ / "run").c_str()) {
    std::error_code ignored;
    std::filesystem::create_directory(dir_ / "run", ignored);
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all, ignored);
}

}  // namespace velmor::test
