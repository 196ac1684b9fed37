#include "viewer/viewer_session_registry.h"

#include <algorithm>

#include "foundation/utf8_text.h"
#include "platform/main_queue.h"
#include "viewer/dial_context.h"

namespace velmor {

std::vector<std::shared_ptr<ViewerSession>> g_viewerSessions;
std::mutex g_viewerSessionsMutex;
std::atomic<uint64_t> g_nextViewerSessionId{1};
std::function<void(int phase, const std::string& detail)> g_connectPhaseCallback;
std::function<void()> g_sessionsChangedCallback;
std::function<void(const std::string& text, bool error, bool success)> g_statusCallback;
std::function<void(const std::shared_ptr<ViewerSession>& session)> g_sessionJoinedCallback;
std::function<void(uint64_t sessionId)> g_sessionLeftCallback;

namespace {

std::weak_ptr<ViewerSession> g_activeSession;
std::mutex g_activeSessionMutex;
std::string g_pendingConnectTarget;
std::mutex g_pendingTargetMutex;
// The dashboard's one choice for every tab this process views, kept with the rest of
// the registry's state, which has no owning object yet.
std::atomic<int32_t> g_chosenStreamProfile{0};

}  // namespace

std::vector<std::shared_ptr<ViewerSession>> ViewerSessionsSnapshot() {
    std::lock_guard lock(g_viewerSessionsMutex);
    return g_viewerSessions;
}

std::shared_ptr<ViewerSession> FindViewerSession(uint64_t id) {
    std::lock_guard lock(g_viewerSessionsMutex);
    for (const auto& session : g_viewerSessions) {
        if (session->id == id)
            return session;
    }
    return nullptr;
}

void AddViewerSession(const std::shared_ptr<ViewerSession>& session) {
    {
        std::lock_guard lock(g_viewerSessionsMutex);
        g_viewerSessions.push_back(session);
    }
    if (g_sessionJoinedCallback) {
        platform::PostToMainQueue([session] {
            if (g_sessionJoinedCallback)
                g_sessionJoinedCallback(session);
        });
    }
}

void RemoveViewerSession(uint64_t id) {
    {
        std::lock_guard lock(g_viewerSessionsMutex);
        std::erase_if(g_viewerSessions, [id](const auto& session) { return session->id == id; });
    }
    if (g_sessionLeftCallback) {
        platform::PostToMainQueue([id] {
            if (g_sessionLeftCallback)
                g_sessionLeftCallback(id);
        });
    }
}

void SetActiveViewerSession(const std::shared_ptr<ViewerSession>& session) {
    std::lock_guard lock(g_activeSessionMutex);
    g_activeSession = session;
}

std::shared_ptr<ViewerSession> ActiveViewerSession() {
    std::lock_guard lock(g_activeSessionMutex);
    return g_activeSession.lock();
}

std::string ViewerSessionLabel(const ViewerSession& session) {
    const std::string label = session.PeerLabel();
    if (label.empty())
        return session.target;
    return label;
}

void PostConnectPhase(int phase, const std::string& detail) {
    const uint64_t dialId = CurrentDial().id;
    if (!g_connectPhaseCallback || DialCancelled(dialId))
        return;
    std::string text = IsValidUtf8(detail) ? detail : std::string();
    // Checked again on the main queue: the Cancel may come between post and delivery.
    platform::PostToMainQueue([dialId, phase, text = std::move(text)] {
        if (g_connectPhaseCallback && !DialCancelled(dialId))
            g_connectPhaseCallback(phase, text);
    });
}

void NotifySessionsChanged() {
    if (!g_sessionsChangedCallback)
        return;
    platform::PostToMainQueue([] {
        if (g_sessionsChangedCallback)
            g_sessionsChangedCallback();
    });
}

void PostStatusLine(const std::string& text, bool error, bool success) {
    if (!g_statusCallback)
        return;
    platform::PostToMainQueue([text, error, success] {
        if (g_statusCallback)
            g_statusCallback(text, error, success);
    });
}

int32_t ChosenStreamProfile() {
    return g_chosenStreamProfile.load();
}

void ChooseStreamProfile(int32_t profile) {
    g_chosenStreamProfile = profile;
}

void SetPendingConnectTarget(const std::string& target) {
    std::lock_guard lock(g_pendingTargetMutex);
    g_pendingConnectTarget = target;
}

std::wstring PendingConnectTargetW() {
    std::lock_guard lock(g_pendingTargetMutex);
    std::wstring wide;
    for (const char c : g_pendingConnectTarget)
        wide.push_back(static_cast<unsigned char>(c));
    return wide;
}

}  // namespace velmor
