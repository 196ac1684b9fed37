/*
 * Passes viewer events to the observer through posts_, so callers never wait for the interface,
 * and keeps the registry of accepted sessions in step with what the observer is told. StartSession
 * builds a session from a dial and runs its receive loop on a thread in receiveLoops_, which owns
 * the socket from then on. Dial phases are checked against the shared DialBook both when posted
 * and when delivered. The introducer pointer is read and changed only under introducerMutex_, and
 * destruction ends every session and joins their threads.
 */
#include "viewer/viewer_service.h"

#include <unistd.h>

#include <utility>

#include "base/logger.h"
#include "foundation/utf8_text.h"
#include "viewer/viewer_connection.h"

namespace velmor {

ViewerService::ViewerService(ViewerObserver& observer, media::CallService& calls,
                             ClipboardSync& clipboard, ActivityJournal& activity,
                             std::shared_ptr<prompts::LocalPrompts> prompts)
    : observer_(observer),
      calls_(calls),
      clipboard_(clipboard),
      activity_(activity),
      prompts_(prompts ? std::move(prompts) : std::make_shared<prompts::LocalPrompts>()),
      posts_(observer) {}

ViewerService::~ViewerService() {
    // Runs before any member is destroyed, so session threads still find the registry, history and
    // observer posts they use.
    EndSessions();
}

void ViewerService::PostConnectPhase(uint64_t dialId, int phase, const std::string& detail) {
    // An early check that spares the UTF-8 test and the post; the lambda checks again because a
    // cancel can land between post and delivery.
    if (dials_->Cancelled(dialId))
        return;
    // A bad detail still reports the phase, only with empty text.
    std::string text = IsValidUtf8(detail) ? detail : std::string();
    // Copies the shared DialBook pointer, so a queued phase can still ask about cancellation after
    // the service is gone.
    posts_.Post([dials = dials_, dialId, phase, text = std::move(text)](ViewerObserver& observer) {
        if (!dials->Cancelled(dialId))
            observer.OnConnectPhase(phase, text);
    });
}

void ViewerService::PostStatusLine(const std::string& text, bool error, bool success) {
    posts_.Post([text, error, success](ViewerObserver& observer) {
        observer.OnStatusLine(text, error, success);
    });
}

void ViewerService::NotifySessionsChanged() {
    posts_.Post([](ViewerObserver& observer) { observer.OnSessionsChanged(); });
}

void ViewerService::AddSession(const std::shared_ptr<ViewerSession>& session) {
    sessions_.Add(session);
    // The registry holds the session before the observer hears of it, so a lookup made on that
    // notice finds it.
    posts_.Post([session](ViewerObserver& observer) { observer.OnSessionJoined(session); });
}

void ViewerService::NotifyHostIdentified(const std::shared_ptr<ViewerSession>& session) {
    posts_.Post([session](ViewerObserver& observer) { observer.OnSessionHostIdentified(session); });
}

void ViewerService::RemoveSession(uint64_t id) {
    sessions_.Remove(id);
    posts_.Post([id](ViewerObserver& observer) { observer.OnSessionLeft(id); });
}

void ViewerService::StartSession(const DialContext& dial, int socket, const std::string& peer,
                                 ConnectionHistory::Outcome outcome) {
    // A cancelled dial gets no thread, so the socket must be closed here or it would leak.
    if (dials_->Cancelled(dial.id)) {
        common::Logger::GetCoreLogger()->info(
            "[VIEWER] Dial to {} was cancelled; dropping its connection.", peer);
        close(socket);
        return;
    }
    common::Logger::GetCoreLogger()->info(
        "[VIEWER] Starting direct TCP viewer session to {} (sock={})", peer, socket);
    activity_.Append("[+] Direct TCP connection established to " + peer);
    auto session = std::make_shared<ViewerSession>();
    session->id = sessions_.NextSessionId();
    session->socket = socket;
    session->target = peer;
    session->dialledText = dial.target;
    session->outcome = outcome;
    session->dialId = dial.id;
    session->meeting = dial.meeting;
    // The outputs are fetched on the caller's thread, before the session moves into the thread's
    // lambda.
    ViewerSessionOutputs outputs = observer_.OutputsFor(*session);
    const bool started = receiveLoops_.Start(
        [this, session = std::move(session), peer, outputs = std::move(outputs)]() mutable {
            RunViewerReceiveLoop(*this, std::move(session), peer, std::move(outputs.present),
                                 std::move(outputs.sinks));
        });
    // When Start fails, no receive loop will ever close the descriptor, so it is closed here.
    if (!started) {
        common::Logger::GetCoreLogger()->error(
            "[VIEWER] No thread could be started for the session to {}; closing it.", peer);
        close(socket);
    }
}

void ViewerService::SetIntroducer(Introducer* introducer) {
    std::lock_guard lock(introducerMutex_);
    introducer_ = introducer;
}

bool ViewerService::RequestIntroduction(const std::string& deviceId) {
    std::lock_guard lock(introducerMutex_);
    // Holding the lock across the call keeps SetIntroducer(nullptr) from removing the introducer
    // mid-request.
    if (introducer_ == nullptr)
        return false;
    introducer_->RequestIntroduction(deviceId);
    return true;
}

void ViewerService::EndSessions() {
    // Iterates a snapshot because each receive thread removes its own session from the registry
    // while tearing down.
    for (const auto& session : sessions_.Snapshot())
        session->CloseAsAsked();
    receiveLoops_.JoinAll();
}

}  // namespace velmor
