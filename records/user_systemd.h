#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace velmor::installer {

// Whether this user's session has a systemd user manager to hand the login item to:
// the manager's private socket is in the runtime folder ($XDG_RUNTIME_DIR/systemd).
bool SessionRunsSystemd();

// Runs `systemctl --user` with `arguments` (no shell; systemctl found on PATH), its
// output discarded. True when it exited with status 0 within `limit`; a run that takes
// longer is killed and counts as failed.
bool RunUserSystemctl(const std::vector<std::string>& arguments,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace velmor::installer
