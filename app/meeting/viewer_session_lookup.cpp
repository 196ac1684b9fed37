/*
 * Finds a viewer session by a linear scan of the global registry under its mutex, returning the
 * first one with the id.
 */
#include "app/meeting/viewer_session_lookup.h"

#include <mutex>

#include "viewer/viewer_session_registry.h"

namespace velmor::app {

std::shared_ptr<ViewerSession> ViewerSessionWithId(uint64_t id) {
    std::lock_guard lock(g_viewerSessionsMutex);
    for (const auto& session : g_viewerSessions) {
        if (session->id == id)
            return session;
    }
    return nullptr;
}

}  // namespace velmor::app
