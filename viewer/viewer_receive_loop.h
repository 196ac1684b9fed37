#pragma once

#include <memory>

#include "viewer/receive_timing.h"
#include "viewer/viewer_message_handlers.h"
#include "viewer/viewer_session.h"

namespace velmor {

class ViewerService;

// Reads host messages one after another and hands each to the handlers until the
// stream fails or closes, a handler ends the session, Close is called or the process
// stops. The time spent waiting and reading goes to `timing`.
void ReceiveHostMessages(ViewerSession& session, ViewerMessageHandlers& handlers,
                         ReceiveTiming& timing);

// The end of an accepted session, on its receive thread: the socket and channel are
// released only here, after the reader stopped; then the user is told how it ended and
// the session leaves `viewer`'s registry. `acceptedAtMs` (steady clock) measures the session's
// length for the connection history.
void TearDownAcceptedSession(ViewerService& viewer, const std::shared_ptr<ViewerSession>& session,
                             int64_t acceptedAtMs);

}  // namespace velmor
