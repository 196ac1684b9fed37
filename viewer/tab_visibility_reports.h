#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

#include "viewer/viewer_session.h"

namespace velmor {

// A worker of one accepted session: every `period` it tells the host whether the
// session's tab is the one shown (control 1235), so a host nobody watches can send
// fewer pictures. Skipped while the socket is closed; ends with the session or the
// process, and at once on `stop` (a std::jthread's). The first report goes out one
// period after the start.
void ReportTabVisibilityLoop(std::stop_token stop, std::shared_ptr<ViewerSession> session,
                             std::chrono::milliseconds period = std::chrono::seconds(5));

}  // namespace velmor
