#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "viewer/viewer_session.h"

namespace velmor {

// Accepted sessions that are still open, in order of acceptance. Never held while
// sending: callers that send to several sessions take a snapshot.
extern std::vector<std::shared_ptr<ViewerSession>> g_viewerSessions;
extern std::mutex g_viewerSessionsMutex;
// Session ids start at 1 and are never reused.
extern std::atomic<uint64_t> g_nextViewerSessionId;

// Connect phases shown on the dashboard's connect card.
enum ConnectPhase : int {
    kPhaseFinding = 1,
    kPhaseOpening = 2,
    kPhaseSecuring = 3,
    kPhaseWaitingForAcceptance = 4,
    kPhaseConnected = 5,
    kPhaseFailed = 6,
};

// Installed by the interface; both are called on the main queue only.
extern std::function<void(int phase, const std::string& detail)> g_connectPhaseCallback;
extern std::function<void()> g_sessionsChangedCallback;
// The dashboard's status line: the text, and whether it reports a failure or a success.
extern std::function<void(const std::string& text, bool error, bool success)> g_statusCallback;
// Installed by the interface; called on the main queue once an accepted session joined
// the registry (its canvas is made then) and once it left it (its canvas goes).
extern std::function<void(const std::shared_ptr<ViewerSession>& session)> g_sessionJoinedCallback;
extern std::function<void(uint64_t sessionId)> g_sessionLeftCallback;

std::vector<std::shared_ptr<ViewerSession>> ViewerSessionsSnapshot();
// The registered session with `id`, or null.
std::shared_ptr<ViewerSession> FindViewerSession(uint64_t id);
void AddViewerSession(const std::shared_ptr<ViewerSession>& session);
void RemoveViewerSession(uint64_t id);

// The session accepted most recently (the connect card's), held weakly.
void SetActiveViewerSession(const std::shared_ptr<ViewerSession>& session);
std::shared_ptr<ViewerSession> ActiveViewerSession();

// The tab title: the host's own label, or the dialled target until it has one.
std::string ViewerSessionLabel(const ViewerSession& session);

// Reports a phase of the calling thread's dial (CurrentDial) without waiting for the
// interface; dropped once that dial was cancelled, so a cancelled dial never reopens
// the card. A detail that is not valid UTF-8 arrives empty.
void PostConnectPhase(int phase, const std::string& detail);
void NotifySessionsChanged();
// Shows `text` in the status line without waiting for the interface.
void PostStatusLine(const std::string& text, bool error, bool success);

// The stream profile this viewer asks its hosts for (0..3, 0 automatic): the user's
// choice on the dashboard, announced to every host at acceptance and on each change.
int32_t ChosenStreamProfile();
void ChooseStreamProfile(int32_t profile);

void SetPendingConnectTarget(const std::string& target);
std::wstring PendingConnectTargetW();

}  // namespace velmor
