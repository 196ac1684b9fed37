#pragma once

#include <cstdint>
#include <memory>

#include "viewer/viewer_session.h"

namespace velmor::app {

// The listed viewer session with this id, held strongly; null when none is. The
// registry lock is held only for the lookup.
std::shared_ptr<ViewerSession> ViewerSessionWithId(uint64_t id);

}  // namespace velmor::app
