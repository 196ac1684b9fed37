/*
 * Formats the session's history target with ui::GroupId; when the peer has a label, the session's
 * label leads and that target follows in parentheses.
 */
#include "app/dashboard/session_tab_title.h"

#include "app/ui/text_format.h"
#include "viewer/viewer_session.h"
#include "viewer/viewer_session_registry.h"

namespace velmor::app {

std::string SessionTabTitle(const ViewerSession& session) {
    const std::string reachedBy = ui::GroupId(session.HistoryTarget());
    if (session.PeerLabel().empty())
        return reachedBy;
    return ViewerSessionLabel(session) + " (" + reachedBy + ")";
}

}  // namespace velmor::app
