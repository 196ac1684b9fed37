#pragma once

#include <string>

#include "foundation/connection_history.h"
#include "viewer/viewer_session.h"

namespace velmor {

// How an accepted session ended, in the words the user reads: on the status line and,
// when the user here did not end it, in the tab that stays to say so.
struct ViewerSessionEnding {
    // The user did not end it: its tab stays, with a grey dot and this text (not a
    // meeting's tab, which goes with the meeting).
    bool unasked = false;
    std::string headline;  // "Connection to Front desk lost"
    std::string detail;    // why, and what is left to do
};

ViewerSessionEnding DescribeSessionEnding(const ViewerSession& session);

// This process did not run for as long as the host waits for a viewer that reads nothing:
// a close without a word then came from the host, for that reason.
bool StalledHere(const ViewerSession& session);

// How the connection history tells the session's end: lost, ended by the host, or
// normal when the user here closed it.
ConnectionHistory::Ending HistoryEndingOf(const ViewerSession& session);

// Neither person ended the session: not the user here, and no word of it came from the
// host. What the clipboard keeps for the next session with that host follows from it.
bool EndedByCut(const ViewerSession& session);

}  // namespace velmor
