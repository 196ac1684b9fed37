#pragma once

#include <string>

#include "viewer/viewer_service.h"
#include "viewer/viewer_session.h"

namespace velmor {

// The opening of a session up to the host's verdict: the encrypted handshake, the
// host's challenge, our identity, the secret the user types and the verdict. True
// when the host admitted us; otherwise the socket is closed and the user was told why
// (the connect phases go to `viewer`).
bool OpenViewerSession(ViewerService& viewer, ViewerSession& session, const std::string& target);

}  // namespace velmor
